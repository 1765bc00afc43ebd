// The module's string table. Filter texts (50, 51) hold "label|pattern" pairs.
#include "resources/strings.h"

#include <algorithm>
#include <cstring>

namespace cp {
namespace {

// The texts are string literals, so the pointers stay valid for the whole run and must be neither
// freed nor written to.
struct StringEntry {
    int id;
    const char *text;
};

// Ids must be unique, because the lookup stops at the first match and a later duplicate would
// never be found. Order is free: 223 stands after 231. Texts with placeholders fix their callers'
// arguments; 212 and 213, for instance, take four ints each.
constexpr StringEntry kStrings[] = {
    {1, "Corvane POP3 Server"},
    {2, "CorvaneP"},
    {50, "All files|*.*"},
    {51, "Certificate files|*.PEM|All files|*.*"},
    {100, "CorvaneP POP3 Server"},
    {200, "Scratch : %s\n"},
    {201, "Logfile : %s\n"},
    {202, "Debug : %d\n"},
    {203, "Stack : %d\n"},
    {204, "Form3 : %d\n"},
    {205, "Switch : %d\n"},
    {206, "Mark_Read : %d\n"},
    {207, "Server_Port: %d\n"},
    {208, "Interface : %s\n"},
    {209, "Session_logging : %s\n"},
    {210, "Session_logmode : %d\n"},
    {211, "Timeout : %d\n"},
    {212, "Refuse : %d.%d.%d.%d\n"},
    {213, "Allow : %d.%d.%d.%d\n"},
    {214, "POPAlias_File : %s\n"},
    {215, "SSL_Mode : %d\n"},
    {216, "SSL_Certfile : %s\n"},
    {217, "Login_Disabled : %d\n"},
    {218, "UIDL_nul_list : %d\n"},
    {219, "New_UIDs : %d\n"},
    {220, "No_NUL_passwords : %d\n"},
    {221, "SSLD_Port : %d\n"},
    {222, "SSLD_Interface : %s\n"},
    {230, "Max_Sessions_Per_Address : %d\n"},
    {231, "Session_logdays : %d\n"},
    {223, "APOP_Disabled : %d\n"},
    {232, "Login_Failure_Delay : %d\n"},
    {233, "Address_Failure_Limit : %d\n"},
    {234, "Address_Failure_Window : %d\n"},
    {750, "Ready"},
    {751, "Offline"},
    {800, "General"},
    {801, "Connection control"},
    {802, "SSL"},
    {2000, "Total connections"},
    {2001, "Message downloads"},
    {2002, "Abnormal connection terminations"},
    {2003, "Connections refused"},
    {2004, "Password failures"},
    {2005, "Multiple password failures"},
    {2006, "Short-term blacklist - current"},
    {2007, "Short-term blacklist - peak"},
    {2008, "Connections refused short-term"},
    {2009, "Buffer overflow attacks thwarted"},
    {2010, "STLS connections failed"},
    {2011, "STLS connections successful"},
    {2012, "Direct TLS connections failed"},
    {2013, "Direct TLS connections successful"},
    {2014, "Login failures delayed"},
    {2015, "Addresses blacklisted for login failures"},
};

} // namespace

// A linear scan that hands out the table's own pointer. Check for nullptr before using the result
// as a format or a %s argument.
const char *string_resource(int id) {
    for (const auto &entry : kStrings)
        if (entry.id == id)
            return entry.text;
    return nullptr;
}

int load_string(int id, char *buffer, int size) {
    // Must come first: with size 0 there is no room even for the NUL, and size - 1 would turn into
    // a huge size_t below.
    if (size <= 0)
        return 0;
    const char *text = string_resource(id);
    if (!text) {
        buffer[0] = '\0';
        return 0;
    }
    // One byte is kept for the NUL. Id 750 ("Ready", 5 characters) with size 4 gives min(5, 3) =
    // 3, so the buffer holds "Rea".
    int n = static_cast<int>(std::min<size_t>(std::strlen(text), static_cast<size_t>(size - 1)));
    std::memcpy(buffer, text, static_cast<size_t>(n));
    // The copy leaves out the terminator, so it is added here; n is at most size - 1, which keeps
    // the index inside the buffer.
    buffer[n] = '\0';
    // This is the length after cutting, so size - 1 can mean either an exact fit or a shortened
    // text.
    return n;
}

} // namespace cp
