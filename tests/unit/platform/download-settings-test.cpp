#include <gmock/gmock.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "download-fixture.h"
#include "support/files.h"
#include "support/texts.h"

namespace {

using quillon::test::expectNoText;
using quillon::test::expectTexts;
using quillon::test::like;
using quillon::test::readAll;

class DownloadSettings : public DownloadFixture
{
protected:
    /// Expects that a package is refused at once, with that one line.
    void expectRefusal(const std::string& start, const std::string& reason)
    {
        captured.clear();
        EXPECT_EQ(download("alpha"), 1);
        expectTexts(captured.lines(), {like("QUILLON-PLATFORM " + start + "*" + reason + "*")});
    }

    CapturedStderr captured;
};

TEST_F(DownloadSettings, AreNeeded)
{
    expectRefusal("I download-settings.cpp: ", "there is no /etc/quillon/downloads.conf");
    expectTexts(namesInDirectory(), {});
}

TEST_F(DownloadSettings, NeedAnAddress)
{
    configure("# address = http://127.0.0.1/\n");
    expectRefusal("E ", "/etc/quillon/downloads.conf has no address");
}

TEST_F(DownloadSettings, AreReadAnewForEachRequest)
{
    const LocalHttpServer server([&](const HttpRequest& request, HttpConnection& connection) {
        sendPackage(request, connection, "package");
    });
    expectRefusal("I ", "there is no");
    configureFor(server.address());
    EXPECT_EQ(download("alpha"), 0);
}

TEST_F(DownloadSettings, MayHaveCommentsBlanksAndEmptyLines)
{
    const LocalHttpServer server([&](const HttpRequest& request, HttpConnection& connection) {
        sendPackage(request, connection, "package");
    });
    configure("# packages\n\n   \n\taddress=" + server.address() +
              "  \r\n  # more\nsize-limit =7\nattempts= 1");
    EXPECT_EQ(download("alpha"), 0);
}

TEST_F(DownloadSettings, OfTheExampleAreRight)
{
    const LocalHttpServer server([&](const HttpRequest& request, HttpConnection& connection) {
        sendPackage(request, connection, "package");
    });
    std::string example = readAll(QUILLON_EXAMPLE_DOWNLOADS_CONF);
    example = std::regex_replace(example, std::regex("#(\\S+ = )"), "$1");
    EXPECT_THAT(example, testing::ContainsRegex("\nstall-timeout = "));
    example = std::regex_replace(example, std::regex("https://\\S+"), server.address());
    configure(example);
    EXPECT_EQ(download("alpha"), 0);
}

TEST_F(DownloadSettings, MustBeRightInEveryLine)
{
    const std::string good = "address = http://127.0.0.1:1/\n";
    for (const char* line : {"address",
                             "address =",
                             "address = 127.0.0.1",
                             "address = http://127.0.0.1",
                             "address = file:///opt/",
                             "address = ftp://127.0.0.1/",
                             "address = HTTP://127.0.0.1/",
                             "address = http://127.0.0.1/a b/",
                             "address = http://127.0.0.1/?package=/",
                             "address = http://127.0.0.1/#/",
                             "address = http://127.0.0.1/\x7f/",
                             "addres = x",
                             "size-limit = 0",
                             "size-limit = -1",
                             "size-limit = 1M",
                             "size-limit =",
                             "size-limit = 9223372036854775808",
                             "size-limit = 99999999999999999999",
                             "connect-timeout = 0",
                             "connect-timeout = 86401",
                             "stall-timeout = 0",
                             "stall-timeout = 1.5",
                             "retry-pause = -1",
                             "retry-pause = 86401",
                             "attempts = 0",
                             "attempts = 101",
                             "ca-file = ca.pem",
                             "ca-file =",
                             "= 1",
                             "[downloads]",
                             "nonsense"}) {
        configure(good + line + "\n");
        expectRefusal("E download-settings.cpp: ", "/etc/quillon/downloads.conf: line 2 ");
    }
}

TEST_F(DownloadSettings, DoNotShowUpInTheLog)
{
    configure("address = http://maker:secret@127.0.0.1:1/ \x01\n");
    expectRefusal("E ", "line 1 ");
    expectNoText(captured.text(), like("*secret*"));
    configure("address = http://maker:secret@127.0.0.1:1/\nattempts = 2\nretry-pause = 0\n");
    EXPECT_EQ(download("alpha"), -2);
    expectNoText(captured.text(), like("*secret*"));
}

TEST_F(DownloadSettings, MustBeARegularFileOfAReasonableSize)
{
    configure("address = http://127.0.0.1:1/\n#" + std::string(65536, ' '));
    expectRefusal("E ", "larger than 65536 bytes");
    std::filesystem::remove(kConfiguration);
    ASSERT_EQ(mkfifo(kConfiguration, 0600), 0);
    expectRefusal("E ", "not a regular file");
    std::filesystem::remove(kConfiguration);
    std::filesystem::create_directory(kConfiguration);
    expectRefusal("E ", "not a regular file");
}

TEST_F(DownloadSettings, SayHowOftenAndWithWhichGrowingPausesToTry)
{
    const LocalHttpServer server([&](const HttpRequest&, HttpConnection& connection) {
        connection.send(httpHead("503 Service Unavailable", {"Content-Length: 0"}));
    });
    configureFor(server.address(), "attempts = 3\nretry-pause = 1\n");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(download("alpha"), -2);
    const auto time = std::chrono::steady_clock::now() - start;

    EXPECT_GE(time, std::chrono::seconds(3));
    EXPECT_EQ(server.requests().size(), 3U);
    expectTexts(captured.lines(), {like("*the server answers 503, next attempt in 1 s*"),
                                   like("*the server answers 503, next attempt in 2 s*"),
                                   like("*given up after 3 attempts: the server answers 503*")});
}

TEST_F(DownloadSettings, AloneSayWhereToGo)
{
    const LocalHttpServer server([&](const HttpRequest& request, HttpConnection& connection) {
        sendPackage(request, connection, "package");
    });
    setenv("http_proxy", "http://127.0.0.1:1/", 1);
    setenv("all_proxy", "http://127.0.0.1:1/", 1);
    configureFor(server.address(), "attempts = 1\n");
    EXPECT_EQ(download("alpha"), 0);
    unsetenv("http_proxy");
    unsetenv("all_proxy");
}

}  // namespace
