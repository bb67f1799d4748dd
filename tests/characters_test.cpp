// The characters of the output: in the C locale every byte is what it was, texts and names;
// in a UTF-8 locale (or with BRIX_CHARSET=UTF-8) the texts and the names that are stored as
// ISO-8859-1 are written as UTF-8 and a host name that is UTF-8 already stays as it is; on
// a terminal the control bytes of names are escaped.
#include <gtest/gtest.h>
#include <locale.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/amiga_image_writer.h"
#include "tests/support/format_images.h"
#include "tests/support/test_support.h"

namespace brix_test {
namespace {

// Every occurrence of from in text replaced by to.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool LocaleIsInstalled(const char* name) {
  locale_t locale = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return false;
  freelocale(locale);
  return true;
}

const std::string kImageName =
    "Gr\xF6\xDF"
    "e";  // ISO-8859-1, on an image
const std::string kImageNameUtf8 =
    "Gr\xC3\xB6\xC3\x9F"
    "e";
const std::string kHostUtf8 =
    "B\xC3\xBC"
    "cher";  // a UTF-8 host name
const std::string kHostLatin1 =
    "\xFC"
    "ber";  // a host name that is not UTF-8
const std::string kHostLatin1Utf8 =
    "\xC3\xBC"
    "ber";

class CharactersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteImageFile(dir_ / "uml.adf", BareImage(ImageFormat::Ffs, "Uml",
                                               {ImageObject::Dir(kImageName),
                                                ImageObject::Data(kImageName + "/f", 10)}));
    MakeDirs(dir_ / ("Host/" + kHostUtf8));
    MakeDirs(dir_ / ("Host/" + kHostLatin1));
    WriteAssigns(dir_, VolumeLine("Uml", dir_ / "uml.adf") + VolumeLine("Host", dir_ / "Host"));
  }

  RunResult Run(const std::vector<std::string>& args,
                std::vector<std::pair<std::string, std::string>> env) {
    RunOptions options;
    options.working_dir = dir_.path();
    options.env = std::move(env);
    options.env.emplace_back("BRIX_ASSIGNS", dir_ / "assigns");
    return RunBrix(args, options);
  }

  TempDir dir_;
};

TEST_F(CharactersTest, TheCLocaleWritesEveryByteAsStoredAndUtf8ConvertsWhatIsLatin1) {
  const std::vector<std::string> args = {"Uml:", "Host:", "Uml:Nicht" + kHostLatin1};
  const RunResult stored = Run(args, {});
  ASSERT_EQ(stored.exit_code, 0) << stored.err;
  EXPECT_NE(stored.out.find("Uml:" + kImageName + "\n"), std::string::npos) << stored.out;
  EXPECT_NE(stored.out.find("Host:" + kHostUtf8 + "\n"), std::string::npos);
  EXPECT_NE(stored.out.find("Host:" + kHostLatin1 + "\n"), std::string::npos);
  EXPECT_EQ(stored.err, "brix: Uml:Nicht" + kHostLatin1 + ": no such file or directory\n");

  std::string as_utf8 = Replaced(stored.out, kImageName, kImageNameUtf8);
  as_utf8 = Replaced(as_utf8, ":" + kHostLatin1, ":" + kHostLatin1Utf8);
  const std::string err_utf8 = Replaced(stored.err, kHostLatin1, kHostLatin1Utf8);

  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> utf8_runs =
      {
          {"BRIX_CHARSET=UTF-8", {{"BRIX_CHARSET", "UTF-8"}}},
          {"BRIX_CHARSET=utf-8", {{"BRIX_CHARSET", "utf-8"}}},
      };
  const bool c_utf8 = LocaleIsInstalled("C.UTF-8");
  if (c_utf8) utf8_runs.push_back({"LC_ALL=C.UTF-8", {{"LC_ALL", "C.UTF-8"}}});
  for (const auto& [what, env] : utf8_runs) {
    SCOPED_TRACE(what);
    const RunResult run = Run(args, env);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, as_utf8);
    EXPECT_EQ(run.err, err_utf8);
  }
  if (c_utf8) {
    const RunResult chosen = Run(args, {{"LC_ALL", "C.UTF-8"}, {"BRIX_CHARSET", "ISO-8859-1"}});
    EXPECT_EQ(chosen.out, stored.out);
    EXPECT_EQ(chosen.err, stored.err);
  }
}

TEST_F(CharactersTest, TheGermanTextsAreUtf8InAUtf8Output) {
  const RunResult stored = Run({"?"}, {});
  const RunResult utf8 = Run({"?"}, {{"BRIX_CHARSET", "UTF-8"}});
  ASSERT_NE(stored.out.find("Compiled f\xFCr"), std::string::npos) << stored.out;
  // Each character of ISO-8859-1 is the code point of its byte.
  std::string expected;
  for (unsigned char byte : stored.out) {
    if (byte < 0x80) {
      expected += static_cast<char>(byte);
    } else {
      expected += static_cast<char>(0xC0 | (byte >> 6));
      expected += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  EXPECT_EQ(utf8.out, expected);
}

// On a terminal a name's control bytes cannot steer it; in a pipe they stay as stored.
TEST_F(CharactersTest, ControlBytesOfNamesAreEscapedOnATerminalOnly) {
  MakeDirs(dir_ / "Host/red\x1b[31m");
  const RunResult piped = Run({"Host:"}, {});
  EXPECT_NE(piped.out.find("Host:red\x1b[31m\n"), std::string::npos) << piped.out;

  const std::string script = ProgramOnPath("script");
  if (script.empty()) GTEST_SKIP() << "script (util-linux) is not installed";
  RunResult on_terminal;
  const std::string command = "cd '" + dir_.path() + "' && BRIX_ASSIGNS='" + (dir_ / "assigns") +
                              "' '" + std::string(BRIX_BINARY) + "' Host:";
  ASSERT_TRUE(RunProgram(script, {"-qec", command, "/dev/null"}, 60000, on_terminal));
  EXPECT_EQ(on_terminal.exit_code, 0) << on_terminal.err;
  EXPECT_NE(on_terminal.out.find("Host:red\\x1b[31m\r\n"), std::string::npos) << on_terminal.out;
  EXPECT_EQ(on_terminal.out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace brix_test
