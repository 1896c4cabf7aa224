// The about page's documents: a button only for a regular file found in the
// installed resources or the source tree.
#include "app/legal.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(Documents, FirstFolderHoldingARegularFile)
{
    char tmpl[] = "/tmp/ombrix-legal-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path a = fs::path(tmpl) / "a", b = fs::path(tmpl) / "b";
    fs::create_directories(a / "LICENSE"); // a folder of that name is no document
    fs::create_directories(b);
    std::ofstream(b / "LICENSE") << "text";
    std::ofstream(a / "LEGAL.md") << "text";
    EXPECT_EQ(legal::find_in({a, b}, "LICENSE"), b / "LICENSE");
    EXPECT_EQ(legal::find_in({a, b}, "LEGAL.md"), a / "LEGAL.md");
    EXPECT_EQ(legal::find_in({a, b}, "THIRD_PARTY_LICENSES.txt"), std::nullopt);
    EXPECT_EQ(legal::find_in({}, "LICENSE"), std::nullopt);
    fs::remove_all(tmpl);
    // The program's own documents are shipped in its resources.
    for (const legal::Document& d : legal::DOCUMENTS) EXPECT_TRUE(legal::document_path(d.file)) << d.file;
}

} // namespace
