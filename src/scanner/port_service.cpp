#include "scanner/port_service.h"

const char* port_service(std::uint16_t port)
{
    switch (port) {
    case 21:
        return "ftp";
    case 22:
        return "ssh";
    case 23:
        return "telnet";
    case 25:
        return "smtp";
    case 53:
        return "dns";
    case 80:
        return "http";
    case 110:
        return "pop3";
    case 139:
        return "netbios";
    case 143:
        return "imap";
    case 443:
        return "https";
    case 445:
        return "smb";
    case 548:
        return "afp";
    case 631:
        return "ipp";
    case 3306:
        return "mysql";
    case 3389:
        return "rdp";
    case 5900:
        return "vnc";
    case 8080:
        return "http-alt";
    default:
        return "";
    }
}
