// Keeps the UI library non-empty while it has no views of its own.
