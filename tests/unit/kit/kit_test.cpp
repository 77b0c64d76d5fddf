// The command kit's small pieces: URL encoding of typed words, the lenient
// field readers, terminal-safe text, the space GUID check and the docker
// tool run as a real child process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/service_call.hpp"
#include "containers-plugin/kit/docker_tool.hpp"
#include "containers-plugin/kit/json_fields.hpp"
#include "containers-plugin/request/request_client.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/visible.hpp"

namespace {

TEST(UrlWords, EachWordIsOneSegmentOrValue) {
  struct Case {
    const char* word;
    const char* encoded;
  } cases[] = {
      {"web", "web"},         {"my group", "my%20group"}, {"a/b", "a%2Fb"},
      {"a&b=c", "a%26b%3Dc"}, {"a%41b", "a%2541b"},       {"A-Z.a_z~09", "A-Z.a_z~09"},
      {"?#", "%3F%23"},       {"\xc3\xa9", "%C3%A9"},     {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vc::pathSegment(c.word), c.encoded) << c.word;
    EXPECT_EQ(vc::queryValue(c.word), c.encoded) << c.word;
  }
  // A path step is a name, not a step.
  EXPECT_EQ(vc::pathSegment(".."), "%2E%2E");
  EXPECT_EQ(vc::pathSegment("."), "%2E");
  EXPECT_EQ(vc::queryValue(".."), "..");
}

TEST(Fields, ExactNameFirstThenAnyCaseAndWrongKindsLeaveZero) {
  auto obj = vc::fields::Json::parse(
      R"({"name":"lower","Name":"exact","SIZE":7,"Big":18446744073709551615,"Flag":true,"Iops":2.5,)"
      R"("List":["a",1,"c"],"Nums":[1,"x",3],"Wrong":"7"})");
  std::string name;
  EXPECT_TRUE(vc::fields::text(obj, "Name", name));
  EXPECT_EQ(name, "exact");
  std::int64_t size = 0;
  EXPECT_TRUE(vc::fields::integer(obj, "Size", size));
  EXPECT_EQ(size, 7);
  std::int64_t big = 5;
  EXPECT_FALSE(vc::fields::integer(obj, "Big", big));
  EXPECT_EQ(big, 5);
  std::int64_t wrong = 0;
  EXPECT_FALSE(vc::fields::integer(obj, "Wrong", wrong));
  EXPECT_EQ(wrong, 0);
  bool flag = false;
  EXPECT_TRUE(vc::fields::boolean(obj, "flag", flag));
  EXPECT_TRUE(flag);
  double iops = 0;
  EXPECT_TRUE(vc::fields::number(obj, "IOPS", iops));
  EXPECT_DOUBLE_EQ(iops, 2.5);
  std::vector<std::string> list;
  vc::fields::texts(obj, "List", list);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "", "c"}));
  std::vector<std::int64_t> nums;
  vc::fields::integers(obj, "Nums", nums);
  EXPECT_EQ(nums, (std::vector<std::int64_t>{1, 0, 3}));
  EXPECT_EQ(vc::fields::member(obj, "Missing"), nullptr);
  EXPECT_EQ(vc::fields::member(vc::fields::Json::array(), "Name"), nullptr);
}

TEST(Fields, BodiesOfTheWrongShapeAreEmpty) {
  EXPECT_TRUE(vc::fields::parseList("not json").empty());
  EXPECT_TRUE(vc::fields::parseList(R"({"a":1})").empty());
  EXPECT_EQ(vc::fields::parseList("[1,2]").size(), 2u);
  EXPECT_TRUE(vc::fields::parseObject("[1]").empty());
  EXPECT_TRUE(vc::fields::parseObject(R"({"a":1})").contains("a"));
}

// The one rule for outside text: every control shown as an escape, on one
// line or keeping a document's own line feeds and tabs.
TEST(Shown, ControlCharactersBecomeEscapes) {
  using kestrix::terminal::Layout;
  struct Case {
    std::string text;
    std::string line;   // Layout::OneLine
    std::string lines;  // Layout::Lines
  } cases[] = {
      {"plain text", "plain text", "plain text"},
      {"a\tb\nc\n", "a\\tb\\nc\\n", "a\tb\nc\n"},
      {"\x1b]0;title\x07", "\\e]0;title\\a", "\\e]0;title\\a"},
      {"over\rwrite", "over\\rwrite", "over\\rwrite"},
      {"a\r\nb", "a\\r\\nb", "a\\r\nb"},
      {std::string("nul\0x", 5), "nul\\x00x", "nul\\x00x"},
      {"\x7f", "\\x7f", "\\x7f"},
      {"\xc2\x9b"
       "2J",
       "\\u009b2J", "\\u009b2J"},
      {"caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},
      // A lone C1 byte is the control itself on a terminal reading 8-bit codes.
      {"lone\x9b"
       "2J",
       "lone\\x9b2J", "lone\\x9b2J"},
      {"\x85next", "\\x85next", "\\x85next"},
      // The same byte inside a UTF-8 character (U+021B) is text.
      {"\xc8\x9b", "\xc8\x9b", "\xc8\x9b"},
      {"cut \xe2\x9b", "cut \xe2\\x9b", "cut \xe2\\x9b"},
      {"latin-1 \xe9t\xe9", "latin-1 \xe9t\xe9", "latin-1 \xe9t\xe9"},
      // Bidirectional controls, both ranges and their edges; their
      // neighbours (U+2029, U+202F, U+2065, U+206A) are text.
      {"evil\xe2\x80\xaegpj.exe", "evil\\u202egpj.exe", "evil\\u202egpj.exe"},
      {"\xe2\x80\xaa\xe2\x80\xac\xe2\x81\xa6\xe2\x81\xa9", "\\u202a\\u202c\\u2066\\u2069",
       "\\u202a\\u202c\\u2066\\u2069"},
      {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      // A control's bytes cut short are no control: the lone E2 stays a byte.
      {"\xe2\x80", "\xe2\\x80", "\xe2\\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kestrix::terminal::Shown(c.text), c.line) << c.text;
    EXPECT_EQ(kestrix::terminal::Shown(c.text, Layout::Lines), c.lines) << c.text;
  }
}

TEST(Shown, FailureBodiesKeepTheirLineEnds) {
  struct Case {
    std::string text;
    std::string body;  // VisibleBody
  } cases[] = {
      {"a\r\nb\tc\n", "a\r\nb\tc\n"},
      {"over\rwrite", "over\\x0dwrite"},
      {"\x1b]0;t\x07", "\\x1b]0;t\\x07"},
      {"\xc2\x9b"
       "1m \x9b"
       "2J",
       "\\x9b1m \\x9b2J"},
      {"\xc8\x9b \xe2\x82\xac", "\xc8\x9b \xe2\x82\xac"},
      {"a\xe2\x80\xae"
       "b\xe2\x81\xa7",
       "a\\u202eb\\u2067"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kestrix::terminal::VisibleBody(c.text), c.body) << c.text;
    EXPECT_EQ(vc::request::PrintableText(c.text), c.body) << c.text;
  }
}

TEST(SpaceGuid, OnlyNameCharacters) {
  EXPECT_TRUE(vc::validSpaceGuid("5a9d3e1c-0000-4000-8000-00000000space"));
  EXPECT_TRUE(vc::validSpaceGuid("a_b"));
  for (const char* bad : {"../x", "a/b", "a b", "a\nb", ".."}) EXPECT_FALSE(vc::validSpaceGuid(bad)) << bad;
}

class DockerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vc-docker-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    script_ = dir_ / "docker";
    // Prints its words, its input and one variable, then ends with $STATUS.
    std::ofstream(script_) << "#!/bin/sh\n"
                              "for w in \"$@\"; do printf '[%s]' \"$w\"; done; echo\n"
                              "cat\n"
                              "echo \"DOCKER_CERT_PATH=${DOCKER_CERT_PATH-unset} EXTRA=${EXTRA-unset}\" >&2\n"
                              "exit ${STATUS:-0}\n";
    chmod(script_.c_str(), 0755);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_, script_;
};

TEST_F(DockerProcess, CollectsOutputFeedsInputAndEditsTheEnvironment) {
  setenv("DOCKER_CERT_PATH", "/somewhere", 1);
  auto tool = vc::NewProcessDockerTool(script_.string());
  vc::DockerRun run;
  run.words = {"login", "-u", "bearer", "--password-stdin", "a b"};
  run.input = vc::DockerRun::Input::Text;
  run.inputText = "secret|org";
  run.output = vc::DockerRun::Output::Collect;
  run.unsetEnv = {"DOCKER_CERT_PATH"};
  run.setEnv = {{"EXTRA", "x"}, {"STATUS", "0"}};
  auto result = tool->Run(run);
  unsetenv("DOCKER_CERT_PATH");
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.output, "[login][-u][bearer][--password-stdin][a b]\nsecret|orgDOCKER_CERT_PATH=unset EXTRA=x\n");
  EXPECT_EQ(result.error, "");
}

TEST_F(DockerProcess, StatusAndStartFailures) {
  auto tool = vc::NewProcessDockerTool(script_.string());
  vc::DockerRun run;
  run.setEnv = {{"STATUS", "125"}};
  auto r = tool->Run(run);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.status, 125);
  EXPECT_EQ(r.error, "exit status 125");
  EXPECT_FALSE(r.ok());

  auto missing = vc::NewProcessDockerTool((dir_ / "no-such-docker").string());
  auto m = missing->Run({});
  EXPECT_FALSE(m.started);
  EXPECT_FALSE(m.error.empty());
}

TEST_F(DockerProcess, LargeInputAndOutputDoNotBlockEachOther) {
  auto tool = vc::NewProcessDockerTool(script_.string());
  vc::DockerRun run;
  run.input = vc::DockerRun::Input::Text;
  run.inputText = std::string(1 << 20, 'x');
  run.output = vc::DockerRun::Output::Collect;
  auto r = tool->Run(run);
  EXPECT_TRUE(r.ok());
  EXPECT_NE(r.output.find(std::string(1 << 20, 'x')), std::string::npos);
}

// While an attached tool runs, Ctrl-C and the quit key are for it, and a tool
// that stops reading its input cannot end this process; afterwards this
// process has its own handling back, however the run ended.
TEST_F(DockerProcess, SignalsAreGivenBackHoweverTheRunEnds) {
  static volatile std::sig_atomic_t caught = 0;
  struct sigaction mine {};
  mine.sa_handler = [](int) { caught = caught + 1; };
  sigemptyset(&mine.sa_mask);
  const int signals[] = {SIGINT, SIGQUIT, SIGPIPE};
  struct sigaction before[3]{};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(::sigaction(signals[i], &mine, &before[i]), 0);

  // Signals the process that started it, then ends without reading.
  const auto signalling = dir_ / "signalling-docker";
  std::ofstream(signalling) << "#!/bin/sh\nkill -INT $PPID\nkill -QUIT $PPID\nexit 3\n";
  chmod(signalling.c_str(), 0755);
  vc::DockerRun attached;
  attached.input = vc::DockerRun::Input::Shared;
  attached.output = vc::DockerRun::Output::ToStdout;
  vc::DockerRun unread;
  unread.words = {"ignored"};
  unread.input = vc::DockerRun::Input::Text;
  unread.inputText = std::string(1 << 20, 'x');
  unread.output = vc::DockerRun::Output::Discard;
  struct Case {
    const char* what;
    std::filesystem::path program;
    const vc::DockerRun* run;
    bool started;
    int status;
  } cases[] = {
      {"an attached tool that signals", signalling, &attached, true, 3},
      {"an attached tool that cannot start", dir_ / "no-such-docker", &attached, false, -1},
      {"a tool that leaves its input unread", signalling, &unread, true, 3},
      {"input for a tool that cannot start", dir_ / "no-such-docker", &unread, false, -1},
  };
  for (const auto& c : cases) {
    caught = 0;
    const auto r = vc::NewProcessDockerTool(c.program.string())->Run(*c.run);
    EXPECT_EQ(r.started, c.started) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    for (int signal : signals) {
      struct sigaction now {};
      ASSERT_EQ(::sigaction(signal, nullptr, &now), 0);
      EXPECT_EQ(now.sa_handler, mine.sa_handler) << c.what << ": signal " << signal;
    }
    // The attached tool's signals were ignored, not caught; the other one's
    // reached this process, which shows that they are sent at all.
    EXPECT_EQ(caught, c.run == &unread && c.started ? 2 : 0) << c.what;
  }
  for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &before[i], nullptr);
}

TEST(RecordingDocker, RecordsRunsAndAnswersInOrder) {
  vc::RecordingDockerTool tool;
  tool.answers.push_back({true, 1, "", "exit status 1"});
  vc::DockerRun a;
  a.words = {"ps"};
  EXPECT_EQ(tool.Run(a).status, 1);
  EXPECT_TRUE(tool.Run(a).ok());
  ASSERT_EQ(tool.runs.size(), 2u);
  EXPECT_EQ(tool.runs[0].words, (std::vector<std::string>{"ps"}));
}

}  // namespace

// The reason line: the host and the libraries' words cannot drive the
// terminal, and a proxy is named by host and port alone.
TEST(TransportReason, OneLineWithItsControlsEscaped) {
  vc::i18n::Init("en_US", vc::i18n::PosixDetector());
  kestrix::rest::TransportFailure other;
  other.target = "evil\x1b]0;title\x07.test:8443";
  other.detail = "broken\r\nsecond line";
  EXPECT_EQ(vc::transportReason(other), "Could not connect to evil\\e]0;title\\a.test:8443: broken\\r\\nsecond line");

  kestrix::rest::TransportFailure refused;
  refused.kind = kestrix::rest::FailureKind::ProxyRefused;
  refused.target = "containers-api.example.test:8443";
  refused.proxy = "proxy.test:3128";
  refused.proxyStatus = 407;
  EXPECT_EQ(vc::transportReason(refused),
            "The proxy proxy.test:3128 did not open a tunnel to containers-api.example.test:8443 (HTTP status 407).");

  kestrix::rest::TransportFailure slow;
  slow.kind = kestrix::rest::FailureKind::TimedOut;
  slow.target = "containers-api.example.test:8443";
  slow.seconds = 30;
  EXPECT_EQ(vc::transportReason(slow), "No answer from containers-api.example.test:8443: timed out after 30 s.");
}

// Once the service has answered, the reason says so: nothing of it reads as a
// failure to connect.
TEST(TransportReason, AfterTheAnswerBeganTheHostAnswered) {
  vc::i18n::Init("en_US", vc::i18n::PosixDetector());
  using kestrix::rest::FailureKind;
  struct Case {
    FailureKind kind;
    bool answered;
    std::string want;
    bool connected = true;
  } cases[] = {
      {FailureKind::Cut, true, "h:8443 answered, but the connection closed before the whole answer had arrived."},
      {FailureKind::TooLarge, true, "h:8443 answered, but the body of its answer is larger than 4096 bytes."},
      {FailureKind::TooSlow, true, "h:8443 answered, but sent less than 4096 bytes a second over 1500 ms."},
      {FailureKind::NotHttp, true, "h:8443 answered, but its answer is not valid HTTP."},
      {FailureKind::TimedOut, true, "h:8443 answered, but then sent nothing for 30 s."},
      {FailureKind::Other, true, "h:8443 answered, but the answer broke off: Recv failure: Connection reset\\r"},
      // Connected, but no answer began: neither an answer nor a failure to connect.
      {FailureKind::Other, false, "No answer from h:8443: Recv failure: Connection reset\\r"},
      // Before the connection stood, the words stay those of connecting.
      {FailureKind::TimedOut, false, "No answer from h:8443: timed out after 30 s.", false},
      {FailureKind::Other, false, "Could not connect to h:8443: Recv failure: Connection reset\\r", false},
  };
  for (const auto& c : cases) {
    kestrix::rest::TransportFailure f;
    f.kind = c.kind;
    f.answered = c.answered;
    f.connected = c.connected;
    f.target = "h:8443";
    f.seconds = 30;
    f.bytes = 4096;
    f.windowMs = 1500;
    f.detail = "Recv failure: Connection reset\r";
    EXPECT_EQ(vc::transportReason(f), c.want);
  }
  kestrix::rest::TransportFailure minute;
  minute.kind = FailureKind::TooSlow;
  minute.target = "h:8443";
  minute.bytes = 1024;
  minute.windowMs = 60'000;
  EXPECT_EQ(vc::transportReason(minute), "h:8443 answered, but sent less than 1024 bytes a second over 60 s.");
}
