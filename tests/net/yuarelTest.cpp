// URL parser: the forms the HTTP and file-transfer clients meet, the refusals
// that keep header breaks and odd ports out, and the redacted log form.
#include "net/yuarel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestSupport.h"
#include "core/WAllocator.h"

namespace {

const char* Str(const char* s) {
    return s ? s : "(null)";
}

struct UrlCase {
    const char* url;
    int result;
    const char* scheme;
    const char* username;
    const char* password;
    const char* host;
    int port;
    const char* path;
    const char* query;
    const char* fragment;
};

const char* N = nullptr;

const UrlCase kCases[] = {
    {"http://u:p@h:8080/a/b?x=1#f", 0, "http", "u", "p", "h", 8080, "a/b", "x=1", "f"},
    {"https://host.example/a/b?x=1", 0, "https", N, N, "host.example", 443, "a/b", "x=1", N},
    {"http://host:8080", 0, "http", N, N, "host", 8080, N, N, N},
    {"http://host.example/", 0, "http", N, N, "host.example", 80, "", N, N},
    {"http://host:0/x", 0, "http", N, N, "host", 80, "x", N, N}, // ":0" is no port
    {"https://host:0/", 0, "https", N, N, "host", 443, "", N, N},
    {"HTTPS://host.example/", 0, "HTTPS", N, N, "host.example", 443, "", N, N},
    {"http://h:65535/", 0, "http", N, N, "h", 65535, "", N, N},
    {"http://u:@host/", 0, "http", "u", "", "host", 80, "", N, N},   // empty password
    {"http://h/a#f?x=1", 0, "http", N, N, "h", 80, "a", N, "f?x=1"}, // '#' before '?'
    {"/relative/path?q=1", 0, N, N, N, N, 80, "relative/path", "q=1", N},
    {"ftp://files.example/x", 0, "ftp", N, N, "files.example", 80, "x", N, N},
    // refused
    {"http://h", -2, N, N, N, N, 0, N, N, N},       // 8 characters
    {"http://u@host/", -4, N, N, N, N, 0, N, N, N}, // credentials without ':'
    {"http://@host/x", -4, N, N, N, N, 0, N, N, N}, // '@' first
    {"http://host:/x", -4, N, N, N, N, 0, N, N, N}, // nothing after ':'
    {"http://:8080/x", -4, N, N, N, N, 0, N, N, N}, // empty host
    {"http://u:p@:80/", -4, N, N, N, N, 0, N, N, N},
    {"http:/host/abc", -4, N, N, N, N, 0, N, N, N},     // no "//"
    {"://host/abcdef", -4, N, N, N, N, 0, N, N, N},     // ':' first
    {"hostname.example/x", -4, N, N, N, N, 0, N, N, N}, // no scheme
    {"http://host:8a0/", -4, N, N, N, N, 0, N, N, N},   // port not in digits
    {"http://host:-80/", -4, N, N, N, N, 0, N, N, N},
    {"http://host:65536/", -4, N, N, N, N, 0, N, N, N},
    {"http://host:123456/", -4, N, N, N, N, 0, N, N, N},
    {"http://ho st/", -4, N, N, N, N, 0, N, N, N},   // space in host
    {"http://host/a b", -4, N, N, N, N, 0, N, N, N}, // space in path
    {"http://host/a?x=1\r\nX-Evil: 1", -4, N, N, N, N, 0, N, N, N},
    {"http://host/a\tb", -4, N, N, N, N, 0, N, N, N},
    {"http://host/a?b\x7f", -4, N, N, N, N, 0, N, N, N},
};

} // namespace

TEST(yuarel, InitTakesUrlsApartOrRefusesThem) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.url);
        yuarel url;
        url.port = 99;
        int rc = yuarel_init(&url, c.url);
        ASSERT_EQ(rc, c.result);
        if (rc != 0) {
            EXPECT_EQ(url.owned, nullptr);
            EXPECT_EQ(url.host, nullptr);
            EXPECT_EQ(url.port, 0);
            continue;
        }
        EXPECT_STREQ(Str(url.scheme), Str(c.scheme));
        EXPECT_STREQ(Str(url.username), Str(c.username));
        EXPECT_STREQ(Str(url.password), Str(c.password));
        EXPECT_STREQ(Str(url.host), Str(c.host));
        EXPECT_EQ(url.port, c.port);
        EXPECT_STREQ(Str(url.path), Str(c.path));
        EXPECT_STREQ(Str(url.query), Str(c.query));
        EXPECT_STREQ(Str(url.fragment), Str(c.fragment));
        yuarel_dispose(&url);
        EXPECT_EQ(url.owned, nullptr);
    }
}

TEST(yuarel, InitRefusesMissingTextAndKeepsNothingWhenMemoryIsShort) {
    yuarel url;
    EXPECT_EQ(yuarel_init(&url, nullptr), -1);
    WAllocator_FailAfter(1);
    EXPECT_EQ(yuarel_init(&url, "http://host.example/"), -3);
    WAllocator_FailAfter(0);
    EXPECT_EQ(url.owned, nullptr);
}

TEST(yuarel, ParseWorksInPlaceAndLeavesThePortAlone) {
    char text[] = "https://h.example/p?q#f";
    yuarel url;
    ASSERT_EQ(yuarel_parse(&url, text), 0);
    EXPECT_EQ(url.port, 0); // only yuarel_init fills the default
    EXPECT_EQ(url.host, text + 8);
    EXPECT_EQ(yuarel_parse(nullptr, text), -1);
    EXPECT_EQ(yuarel_parse(&url, nullptr), -1);
}

TEST(yuarel, SplitPathTakesNonEmptySegmentsUpToMax) {
    char path[] = "//a//b/";
    char* parts[4] = {};
    ASSERT_EQ(yuarel_split_path(path, parts, 4), 2);
    EXPECT_STREQ(parts[0], "a");
    EXPECT_STREQ(parts[1], "b");

    char three[] = "x/y/z";
    ASSERT_EQ(yuarel_split_path(three, parts, 2), 2);
    EXPECT_STREQ(parts[0], "x");
    EXPECT_STREQ(parts[1], "y");

    char empty[] = "";
    EXPECT_EQ(yuarel_split_path(empty, parts, 4), -1);
    EXPECT_EQ(yuarel_split_path(nullptr, parts, 4), -1);
}

TEST(yuarel, ParseQuerySplitsParametersAndValues) {
    char query[] = "a=1&flag&c=x=y";
    yuarel_param params[4];
    ASSERT_EQ(yuarel_parse_query(query, '&', params, 4), 3);
    EXPECT_STREQ(params[0].key, "a");
    EXPECT_STREQ(params[0].val, "1");
    EXPECT_STREQ(params[1].key, "flag");
    EXPECT_EQ(params[1].val, nullptr);
    EXPECT_STREQ(params[2].key, "c");
    EXPECT_STREQ(params[2].val, "x=y");

    char capped[] = "a=1&b=2&c=3";
    ASSERT_EQ(yuarel_parse_query(capped, '&', params, 2), 2);
    EXPECT_STREQ(params[1].key, "b");
    EXPECT_STREQ(params[1].val, "2&c=3"); // the rest stays in the last one

    char empty[] = "";
    EXPECT_EQ(yuarel_parse_query(empty, '&', params, 4), -1);
}

TEST(yuarel, HelpersBehaveAsDocumented) {
    EXPECT_EQ(natoi("8080", 4), 8080);
    EXPECT_EQ(natoi("8a", 2), 80 + ('a' - '0')); // no digit check
    EXPECT_TRUE(is_relative("/x"));
    EXPECT_FALSE(is_relative("x/"));
    char text[] = "abc?def";
    EXPECT_STREQ(find_query(text), "def");
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(find_fragment(text), nullptr);
    char scheme[] = "http:/x";
    EXPECT_EQ(parse_scheme(scheme), nullptr);
}

TEST(yuarel, PrintfMasksThePassword) {
    Test_LogCapture log;
    yuarel url;
    ASSERT_EQ(yuarel_init(&url, "http://user:s3cret@host.example/x"), 0);
    yuarel_printf(&url);
    yuarel_dispose(&url);
    EXPECT_TRUE(log.contains("password: ******"));
    EXPECT_FALSE(log.contains("s3cret"));
}

TEST(yuarel, RedactHidesKeysAndPasswords) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://h/a?key=abcdef", "http://h/a?key=***"},
        {"http://h/a?x=1&key=abc&y=2", "http://h/a?x=1&key=***&y=2"},
        {"http://h/a?apikey=abc;api_key=def&KEY=g#key=frag",
         "http://h/a?apikey=***;api_key=***&KEY=***#key=frag"},
        {"http://h/a?monkey=1&keyring=2", "http://h/a?monkey=***&keyring=2"},
        {"http://u:pw@h/a?key=", "http://u:***@h/a?key=***"},
        {"http://h/key=1", "http://h/key=1"},
        {"https://u@h/x", "https://u@h/x"},
        {"", ""},
        // A '#' ahead of the credentials once ended the query before it began
        // (read far past the text).
        {"#://h:@s?key=1", "#://h:***@s?key=***"},
        {"#x://u:pw@h/p", "#x://u:***@h/p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        char out[128];
        EXPECT_STREQ(yuarel_redact(c.in, out, sizeof out), c.out);
    }
    char small[8];
    EXPECT_STREQ(yuarel_redact("http://h/?key=123", small, sizeof small), "http://");
    EXPECT_STREQ(yuarel_redact(nullptr, small, sizeof small), "");
}
