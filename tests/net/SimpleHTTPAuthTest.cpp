// Authorization values: Basic against RFC 7617's example, Digest against the
// published RFC 2617 / RFC 7616 responses and against an independent
// computation with OpenSSL's digests (the -sess forms have no published
// example), the challenge reader's word boundaries and quoting, and the
// random client nonce.
#include "net/SimpleHTTPAuth.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DigestOracle.h"
#include "Libs/TZD_Random.h"

namespace {

using digest_oracle::Hex;
using digest_oracle::Response;

std::string Param(const char* value, const char* name) {
    char out[400];
    if (SimpleHTTPAuth_DigestParam(value, name, out, sizeof out) != 0) return "<absent>";
    return out;
}

} // namespace

TEST(SimpleHTTPAuth, BasicEncodesUserColonPassword) {
    char out[300];
    ASSERT_EQ(SimpleHTTPAuth_BuildBasic("Aladdin", "open sesame", out, sizeof out), 0);
    EXPECT_STREQ(out, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    ASSERT_EQ(SimpleHTTPAuth_BuildBasic("user", "", out, sizeof out), 0);
    EXPECT_STREQ(out, "Basic dXNlcjo="); // "user:"
    ASSERT_EQ(SimpleHTTPAuth_BuildBasic(nullptr, nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "Basic Og=="); // ":"
    ASSERT_EQ(SimpleHTTPAuth_BuildBasic("Aladdin", "open sesame", out, 10), 0);
    EXPECT_STREQ(out, "Basic QWx"); // cut to the caller's size

    std::string longUser(300, 'u');
    ASSERT_EQ(SimpleHTTPAuth_BuildBasic(longUser.c_str(), "p", out, sizeof out), 0);
    EXPECT_EQ(strlen(out), 6u + 212u); // 159 joined characters encode to 212
}

TEST(SimpleHTTPAuth, DigestMatchesTheRfc2617Example) {
    const char* challenge =
        "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
    char out[700];
    ASSERT_EQ(SimpleHTTPAuth_BuildDigestEx("Mufasa", "Circle Of Life", "GET", "/dir/index.html", challenge, 1,
                                           "0a4f113b", out, sizeof out),
              0);
    EXPECT_STREQ(out,
                 "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
                 "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
                 "response=\"6629fae49393a05397450978507c4ef1\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
                 "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    // nonce count 0 counts as 1
    char again[700];
    ASSERT_EQ(SimpleHTTPAuth_BuildDigestEx("Mufasa", "Circle Of Life", "GET", "/dir/index.html", challenge, 0,
                                           "0a4f113b", again, sizeof again),
              0);
    EXPECT_STREQ(again, out);
}

TEST(SimpleHTTPAuth, DigestMatchesTheRfc7616ExamplesAndTheOracle) {
    const char* rest = "realm=\"http-auth@example.org\", qop=\"auth, auth-int\", "
                       "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
                       "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
    const char* cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
    struct {
        const char* algorithm;
        const char* published; // RFC 7616 section 3.9.1, or null
    } cases[] = {
        {"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
        {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
        {"MD5-sess", nullptr},
        {"SHA-256-sess", nullptr},
        {"sha-256", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algorithm);
        std::string challenge = std::string("Digest ") + rest + ", algorithm=" + c.algorithm;
        char out[700];
        ASSERT_EQ(SimpleHTTPAuth_BuildDigestEx("Mufasa", "Circle of Life", "GET", "/dir/index.html",
                                               challenge.c_str(), 1, cnonce, out, sizeof out),
                  0);
        std::string expected =
            Response(c.algorithm, "Mufasa", "http-auth@example.org", "Circle of Life",
                     "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", cnonce, "GET", "/dir/index.html");
        if (c.published) {
            EXPECT_EQ(expected, c.published);
        }
        EXPECT_EQ(Param(out, "response"), expected);
        EXPECT_EQ(Param(out, "algorithm"), c.algorithm); // as received
        EXPECT_EQ(Param(out, "nc"), "00000001");
        EXPECT_EQ(Param(out, "qop"), "auth");
    }
}

TEST(SimpleHTTPAuth, DigestWithoutQopUsesTheShortForm) {
    char out[700];
    ASSERT_EQ(SimpleHTTPAuth_BuildDigestEx("u", "p", "GET", "/x", "digest realm=\"r\", nonce=\"n\"", 1, "c",
                                           out, sizeof out),
              0);
    std::string ha1 = Hex("MD5", "u:r:p"), ha2 = Hex("MD5", "GET:/x");
    EXPECT_EQ(Param(out, "response"), Hex("MD5", ha1 + ":n:" + ha2));
    EXPECT_EQ(strstr(out, "qop"), nullptr);
    EXPECT_EQ(strstr(out, "cnonce"), nullptr);
    EXPECT_EQ(strstr(out, "opaque"), nullptr);
    EXPECT_EQ(strstr(out, "algorithm"), nullptr);
}

TEST(SimpleHTTPAuth, DigestRefusals) {
    char out[700];
    auto build = [&](const char* challenge) {
        return SimpleHTTPAuth_BuildDigestEx("u", "p", "GET", "/", challenge, 1, "c", out, sizeof out);
    };
    EXPECT_EQ(build("Digest nonce=\"n\", qop=auth"), -1);
    EXPECT_EQ(build("Digest realm=\"r\", qop=auth"), -2);
    EXPECT_EQ(build("Digest realm=\"r\", nonce=\"n\", qop=auth, algorithm=SHA-512-256"), -3);
    EXPECT_EQ(build("Digest realm=\"r\", nonce=\"n\", qop=auth, algorithm=token"), -3);
    EXPECT_EQ(build("Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess"), -3); // no qop, no cnonce
    EXPECT_EQ(build(nullptr), -4);
    EXPECT_EQ(build("Digest realm=\"unclosed, nonce=\"n\""), 0); // realm runs to the next quote
}

TEST(SimpleHTTPAuth, DigestValueIsCutToTheCallersSize) {
    char out[40];
    ASSERT_EQ(SimpleHTTPAuth_BuildDigestEx("u", "p", "GET", "/", "Digest realm=\"r\", nonce=\"n\", qop=auth",
                                           1, "c", out, sizeof out),
              0);
    EXPECT_EQ(strlen(out), sizeof out - 1);
    EXPECT_EQ(strncmp(out, "Digest username=\"u\", realm=\"r\"", 30), 0);
}

TEST(SimpleHTTPAuth, DigestParamReadsWordsQuotedAndBare) {
    const char* c = "xrealm=\"no\", realm = \"a, b c\",nonce=abc def,qop=auth\r\nX";
    EXPECT_EQ(Param(c, "realm"), "a, b c"); // the one after a letter is skipped
    EXPECT_EQ(Param(c, "nonce"), "abc");
    EXPECT_EQ(Param(c, "qop"), "auth");
    EXPECT_EQ(Param(c, "opaque"), "<absent>");
    EXPECT_EQ(Param("realm=\"open", "realm"), "<absent>");
    EXPECT_EQ(Param("realm", "realm"), "<absent>");
    char small[4];
    ASSERT_EQ(SimpleHTTPAuth_DigestParam("nonce=\"abcdef\"", "nonce", small, sizeof small), 0);
    EXPECT_STREQ(small, "abc");
}

TEST(SimpleHTTPAuth, Md5AndSha256Hex) {
    char md5[33], sha[65];
    SimpleHTTPAuth_MD5Hex("abc", md5);
    EXPECT_STREQ(md5, "900150983cd24fb0d6963f7d28e17f72");
    SimpleHTTPAuth_SHA256Hex("abc", sha);
    EXPECT_STREQ(sha, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    SimpleHTTPAuth_MD5Hex(nullptr, md5);
    EXPECT_STREQ(md5, "");
}

namespace {
int FixedRandom(void* buffer, size_t length) {
    memset(buffer, 0xab, length);
    return 0;
}
int FailingRandom(void*, size_t) {
    return 7;
}
} // namespace

TEST(SimpleHTTPAuth, DigestCnonceComesFromTheRandomSource) {
    const char* challenge = "Digest realm=\"r\", nonce=\"n\", qop=auth";
    char a[700], b[700];
    ASSERT_EQ(SimpleHTTPAuth_BuildDigest("u", "p", "GET", "/", challenge, 1, a, sizeof a), 0);
    ASSERT_EQ(SimpleHTTPAuth_BuildDigest("u", "p", "GET", "/", challenge, 1, b, sizeof b), 0);
    EXPECT_EQ(Param(a, "cnonce").size(), 16u);
    EXPECT_NE(Param(a, "cnonce"), Param(b, "cnonce"));

    g_TZD_Random_Source = FixedRandom;
    ASSERT_EQ(SimpleHTTPAuth_BuildDigest("u", "p", "GET", "/", challenge, 1, a, sizeof a), 0);
    EXPECT_EQ(Param(a, "cnonce"), "abababababababab");
    char ex[700];
    ASSERT_EQ(
        SimpleHTTPAuth_BuildDigestEx("u", "p", "GET", "/", challenge, 1, "abababababababab", ex, sizeof ex),
        0);
    EXPECT_STREQ(a, ex);
    g_TZD_Random_Source = FailingRandom;
    EXPECT_EQ(SimpleHTTPAuth_BuildDigest("u", "p", "GET", "/", challenge, 1, a, sizeof a), -5);
    g_TZD_Random_Source = nullptr;
}
