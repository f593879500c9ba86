// Installer signatures: only the publisher's key over exactly this file passes.
#include "renewel/signature.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.h"

namespace renewel {
namespace {

class SignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_installer = m_dir / "OrvantaSetup";
        test::WriteAll(m_installer, m_content);
    }
    test::ScratchDir m_dir;
    test::TestKey m_key;
    std::string m_content = "#!/bin/sh\necho installing\n" + std::string(5000, 'x');
    std::string m_installer;
};

TEST_F(SignatureTest, AcceptsOnlyThePublishersSignatureOfThisFile) {
    test::TestKey otherKey;
    test::TestKey sameIdOtherKey = otherKey;
    sameIdOtherKey.keyId = m_key.keyId;
    const std::string good = m_key.Sign(m_content);
    std::string flippedSig = good;
    char& inSig = flippedSig[flippedSig.find('\n') + 20];  // a character of the file signature
    inSig = inSig == 'A' ? 'B' : 'A';
    std::string alteredComment = good;
    alteredComment.replace(alteredComment.find("file:OrvantaSetup"), 17, "file:OtherSetup!!");

    struct Case {
        const char* name;
        std::string signature;
        std::string key;
        SignatureCheck expected;
    };
    const Case cases[] = {
        {"valid", good, m_key.PublicKeyLine(), SignatureCheck::Valid},
        {"whole .pub file as key", good,
         "untrusted comment: minisign public key\n" + m_key.PublicKeyLine() + "\n",
         SignatureCheck::Valid},
        {"CR LF lines",
         [&] {
             std::string s;
             for (char c : good) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return s;
         }(),
         m_key.PublicKeyLine(), SignatureCheck::Valid},
        {"no key built in", good, "", SignatureCheck::NoPublisherKey},
        {"key is not a key", good, "not-base64!", SignatureCheck::BadPublisherKey},
        {"wrong key", good, otherKey.PublicKeyLine(), SignatureCheck::OtherKey},
        {"wrong key under the same id", good, sameIdOtherKey.PublicKeyLine(),
         SignatureCheck::BadSignature},
        {"signature of another file", m_key.Sign("another installer"), m_key.PublicKeyLine(),
         SignatureCheck::BadSignature},
        {"signature bytes flipped", flippedSig, m_key.PublicKeyLine(),
         SignatureCheck::BadSignature},
        {"trusted comment altered", alteredComment, m_key.PublicKeyLine(),
         SignatureCheck::BadTrustedComment},
        {"legacy unhashed form", m_key.Sign(m_content, "Ed"), m_key.PublicKeyLine(),
         SignatureCheck::UnsupportedAlgorithm},
        {"missing signature", "", m_key.PublicKeyLine(), SignatureCheck::MalformedSignature},
        {"error page instead", "<html>404</html>", m_key.PublicKeyLine(),
         SignatureCheck::MalformedSignature},
        {"cut off", good.substr(0, good.size() / 2), m_key.PublicKeyLine(),
         SignatureCheck::MalformedSignature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VerifyFileSignature(m_installer, c.signature, c.key), c.expected);
    }
}

TEST_F(SignatureTest, RefusesAChangedInstaller) {
    const std::string signature = m_key.Sign(m_content);
    struct Case {
        const char* name;
        std::string content;
    };
    std::string flipped = m_content;
    flipped[flipped.size() / 2] ^= 0x20;
    const Case cases[] = {
        {"one byte flipped", flipped},
        {"truncated", m_content.substr(0, m_content.size() - 1)},
        {"appended", m_content + "\n"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteAll(m_installer, c.content);
        EXPECT_EQ(VerifyFileSignature(m_installer, signature, m_key.PublicKeyLine()),
                  SignatureCheck::BadSignature);
    }
    EXPECT_EQ(VerifyFileSignature(m_dir / "missing", signature, m_key.PublicKeyLine()),
              SignatureCheck::FileUnreadable);
}

TEST_F(SignatureTest, AcceptsWhatTheReleaseScriptSigns) {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) {
        if (test::UnderCi()) FAIL() << "minisign is not installed";
        GTEST_SKIP() << "minisign is not installed";
    }
    const std::string pub = m_dir / "release.pub";
    const std::string sec = m_dir / "release.key";
    const std::string make = "minisign -G -W -f -p '" + pub + "' -s '" + sec + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::string pubText = test::ReadAll(pub);
    std::string pubLine = pubText.substr(pubText.find('\n') + 1);
    pubLine.erase(pubLine.find_last_not_of("\r\n") + 1);
    // The script signs, then checks the result against the public key it is given.
    const std::string sign = "ORVANTA_PUBLISHER_KEY='" + pubLine +
                             "' '" RENEWEL_SIGN_SCRIPT "' --version 1.0.0.6 '" + m_installer +
                             "' '" + sec + "' >/dev/null";
    ASSERT_EQ(std::system(sign.c_str()), 0);
    const std::string signature = test::ReadAll(m_installer + ".minisig");
    std::string comment;
    EXPECT_EQ(VerifyFileSignature(m_installer, signature, pubText, &comment),
              SignatureCheck::Valid);
    // It names the release: the file it is published as and its version.
    SignedRelease release = ParseTrustedComment(comment);
    EXPECT_EQ(release.file, "OrvantaSetup");
    EXPECT_EQ(release.version, "1.0.0.6");
    EXPECT_EQ(VerifyFileSignature(m_installer, signature, pubLine), SignatureCheck::Valid);
    EXPECT_EQ(VerifyFileSignature(m_installer, signature, m_key.PublicKeyLine()),
              SignatureCheck::OtherKey);

    // A public key that does not match makes the script fail.
    const std::string wrong = "ORVANTA_PUBLISHER_KEY='" + m_key.PublicKeyLine() +
                              "' '" RENEWEL_SIGN_SCRIPT "' '" + m_installer + "' '" + sec +
                              "' >/dev/null 2>&1";
    EXPECT_NE(std::system(wrong.c_str()), 0);

    // The version comes from the package's file name when not given; without either, or
    // with a version that is not one, nothing is signed.
    const std::string package = m_dir / "OrvantaSetup-1.0.0.7-Linux.sh";
    test::WriteAll(package, m_content);
    const std::string fromName =
        "'" RENEWEL_SIGN_SCRIPT "' '" + package + "' '" + sec + "' >/dev/null";
    ASSERT_EQ(std::system(fromName.c_str()), 0);
    ASSERT_EQ(VerifyFileSignature(package, test::ReadAll(package + ".minisig"), pubText, &comment),
              SignatureCheck::Valid);
    EXPECT_EQ(ParseTrustedComment(comment).version, "1.0.0.7");
    for (const std::string& args : {"'" + m_installer + "'", "--version 1.0.0.6x '" + package + "'",
                                    "--name 'a b' '" + package + "'"}) {
        SCOPED_TRACE(args);
        const std::string refused =
            "'" RENEWEL_SIGN_SCRIPT "' " + args + " '" + sec + "' >/dev/null 2>&1";
        EXPECT_NE(std::system(refused.c_str()), 0);
    }
}

TEST(SignedRelease, TheTrustedCommentNamesFileAndVersion) {
    struct Case {
        const char* comment;
        const char* file;
        const char* version;
    };
    const Case cases[] = {
        {"timestamp:1\tfile:OrvantaSetup\tversion:1.0.0.6\tsha256:ab", "OrvantaSetup", "1.0.0.6"},
        {"file:OrvantaSetup version:1.0.0.6", "OrvantaSetup", "1.0.0.6"},
        {"timestamp:1766534400\tfile:OrvantaSetup", "OrvantaSetup", ""},
        {"file:A\tfile:B\tversion:2", "", "2"},                  // two names: neither counts
        {"version:\tversion:9.9\tfile:\tfile:evil.sh", "", ""},  // an empty one is one too
        {"myfile:OrvantaSetup\tsubversion:9", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SignedRelease r = ParseTrustedComment(c.comment);
        EXPECT_EQ(r.file, c.file) << c.comment;
        EXPECT_EQ(r.version, c.version) << c.comment;
    }
}

TEST(SignedRelease, VersionsCompareNumberByNumber) {
    struct Case {
        const char* candidate;
        const char* current;
        bool higher;
    };
    const Case cases[] = {
        {"1.0.0.6", "1.0.0.5", true},
        {"1.0.0.5", "1.0.0.6", false},
        {"1.0.0.5", "1.0.0.5", false},
        {"1.0.0.05", "1.0.0.5", false},
        {"1.0.0.10", "1.0.0.9", true},
        {"1.1", "1.0.0.9", true},
        {"1.0.0.0", "1.0", false},
        {"1.0.0.1", "1.0", true},
        {"1.0.0.6 beta", "1.0.0.5", false},
        {"1..6", "1.0", false},
        {"", "1.0", false},
        {"1.0.0.6", "", true},
        {"1.0.0.6", "unknown", false},
        {"99999999999.0", "1.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VersionIsHigher(c.candidate, c.current), c.higher)
            << c.candidate << " over " << c.current;
}

}  // namespace
}  // namespace renewel
