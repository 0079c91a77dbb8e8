// Where downloads go and what the user is told at their end.
#include "rules/downloads_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace {

using shell::DownloadEvent;
using sorvanta_lib::download_file_name;
using sorvanta_lib::download_notice;
using sorvanta_lib::DownloadServices;
using sorvanta_lib::free_destination;
using sorvanta_lib::handle_download;
using sorvanta_lib::path_file_name;

struct NameCase {
  const char* url;
  const char* name;
};

// Each URL is reduced to the percent-decoded text of its last path segment, with query and
// fragment ignored. The first case traces as "report%20Q1.pdf?x=1&y=%2F#frag/ment" giving "report
// Q1.pdf", so the %2F in the query never reaches the name. An empty, missing or non-path segment
// (data:, blob:, "." or "..") falls back to "download". Decoded slashes, backslashes and control
// bytes become "_", and broken UTF-8 becomes U+FFFD. An escape that is not two hex digits stays as
// written.
TEST(DownloadFileName, FromTheLastPathSegment) {
  const NameCase cases[] = {
      {"https://api.sorvanta.example/files/report%20Q1.pdf?x=1&y=%2F#frag/ment", "report Q1.pdf"},
      {"https://api.sorvanta.example/files/", "download"},
      {"https://api.sorvanta.example", "download"},
      {"https://api.sorvanta.example/", "download"},
      {"data:text/plain,hello", "download"},
      {"blob:https://app.sorvanta.example/0b7f6c5e-1111-2222-3333-444455556666", "download"},
      {"https://h.example/a%2Fb%5Cc", "a_b_c"},
      {"https://h.example/x/a\\b", "b"},  // a special URL's parser reads "\" as "/"
      {"foo://h.example/x/a\\b", "a_b"},
      {"https://h.example/50%25", "50%"},
      {"https://h.example/a%zz", "a%zz"},
      {"https://h.example/a%4", "a%4"},
      {"https://h.example/a%+5", "a%+5"},
      {"https://h.example/a+b", "a+b"},
      {"https://h.example/caf%C3%A9", "caf\xC3\xA9"},
      {"https://h.example/caf%c3%a9", "caf\xC3\xA9"},
      {"https://h.example/%FF", "\xEF\xBF\xBD"},
      {"https://h.example/%E2%82x", "\xEF\xBF\xBDx"},  // one U+FFFD for the cut sequence
      {"https://h.example/files/%2e%2E", "download"},  // never a name that climbs out of the folder
      {"https://h.example/archive.tar.gz", "archive.tar.gz"},
      {"https://h.example/.bashrc", ".bashrc"},
      {"https://h.example/%20spaced%20%20name%20", " spaced  name "},  // no trimming
      {"not a url", "download"},
      // NUL and the other control characters go as slashes do: a NUL would cut
      // every path made from the name.
      {"https://h.example/files/%00", "_"},
      {"https://h.example/files/report.pdf%00.exe", "report.pdf_.exe"},
      {"https://h.example/a%01b%09c%0A%0Dd%1Fe%7Ff", "a_b_c__d_e_f"},
      {"https://h.example/%00%00", "__"},
      {"https://h.example/%20", " "},
      {"https://h.example/%C2%85x", "\xC2\x85x"},  // only U+0000-U+001F and U+007F are controls here
      {"https://h.example/...", "..."},
      {"foo://h.example/x/.", "download"},
      {"foo://h.example/x/%2e%2e", "download"},
      {"https://h.example/%C3%28.bin", "\xEF\xBF\xBD(.bin"},
  };
  // The URL goes with each failure, so a broken case can be told apart from the others in the
  // table.
  for (const auto& c : cases) EXPECT_EQ(download_file_name(c.url), c.name) << c.url;
}

// Every byte value is tried as a percent escape, including those that decode to invalid UTF-8.
TEST(DownloadFileName, NeverHoldsNulOrControls) {
  for (int b = 0; b < 256; ++b) {
    char hex[4];
    // "%02X" always gives two hex digits, so hex needs 3 bytes with its NUL. For b = 10 the URL
    // ends in "a%0Ab".
    std::snprintf(hex, sizeof hex, "%02X", b);
    const std::string name = download_file_name(std::string("https://h.example/a%") + hex + "b");
    // Bytes of 0x80 and above may appear as parts of UTF-8 or of U+FFFD, but no byte below 0x20
    // and no 0x7F may remain.
    for (unsigned char c : name) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "byte " << b;
  }
}

// stem, numbering suffix and extension are the inputs to fit_name, and fitted is the name it must
// return.
struct FitCase {
  std::string stem, suffix, ext, fitted;
};

// The stem is cut so that stem, suffix and extension together stay within MAX_NAME_BYTES. For a300
// with " (12)" and ".pdf", 244 - 5 - 4 leaves 235 letters. For two-byte é with " (1)" and "x", 244
// - 4 - 1 = 239 would end halfway through a character, so 238 bytes are kept. When the extension
// alone overflows, stem and extension are cut to the room left by the suffix, and the suffix goes
// after them: 244 - 4 = 240, giving "." plus 239 letters and then " (1)".
TEST(FitName, CutToTheLongestNameFileSystemsTake) {
  // Room for WebKit's ".wkdownload" while the file is written.
  ASSERT_EQ(sorvanta_lib::MAX_NAME_BYTES, 244u);
  // a244 sits exactly at the limit, so it must come back unchanged, while a300 forces a cut.
  const std::string a244(244, 'a'), a300(300, 'a');
  std::string e_acute;  // 2 bytes each: a cut must not split one
  for (int i = 0; i < 200; ++i) e_acute += "\xC3\xA9";
  const FitCase cases[] = {
      {"report", "", ".pdf", "report.pdf"},
      {"report", " (3)", ".pdf", "report (3).pdf"},
      {a244, "", "", a244},
      {a300, "", ".pdf", std::string(240, 'a') + ".pdf"},
      {a300, " (12)", ".pdf", std::string(235, 'a') + " (12).pdf"},
      {e_acute, "", ".txt", e_acute.substr(0, 240) + ".txt"},
      {e_acute, " (1)", ".txt", e_acute.substr(0, 236) + " (1).txt"},
      {e_acute, " (1)", "x", e_acute.substr(0, 238) + " (1)x"},  // 239 would split a character
      // An extension that leaves no room: stem and extension are cut as one.
      {"x", "", "." + a300, "x." + std::string(242, 'a')},
      {"", " (1)", "." + a300, "." + std::string(239, 'a') + " (1)"},
  };
  for (const auto& c : cases) {
    const std::string got = sorvanta_lib::fit_name(c.stem, c.suffix, c.ext);
    // Sizes are printed in place of the long strings so that a failure stays readable.
    EXPECT_EQ(got, c.fitted) << c.stem.size() << " " << c.suffix << " " << c.ext.size();
    // The limit must hold for every case, not only for the ones whose expected text might be
    // wrong.
    EXPECT_LE(got.size(), sorvanta_lib::MAX_NAME_BYTES);
  }
}

// A folder with the listed names taken.
struct Taken {
  // paths holds the full paths that count as taken. asked records every query in order, so tests
  // can count lookups and see the last one.
  std::set<std::string> paths;
  std::vector<std::string> asked;
  // This is the existence predicate free_destination calls with each full candidate path; true
  // means the path is in use.
  bool operator()(const std::string& path) {
    asked.push_back(path);
    return paths.count(path) > 0;
  }
};

// existing lists the names already in "/dl", name is the downloaded name and chosen is the
// expected full path.
struct FreeCase {
  std::vector<const char*> existing;
  const char* name;
  const char* chosen;
};

// The number goes before the last extension: "archive.tar.gz" gives "archive.tar (1).gz", and
// ".bashrc" is all extension, so it gives " (1).bashrc". Numbers are tried upward from 1, so a gap
// is used: with "report (2).pdf" taken, "report (1).pdf" is still picked. A name also counts as
// taken when its own NAME.wkdownload exists. Other .wkdownload files do not matter.
TEST(FreeDestination, FirstFreeName) {
  const FreeCase cases[] = {
      {{}, "report.pdf", "/dl/report.pdf"},
      {{"report.pdf"}, "report.pdf", "/dl/report (1).pdf"},
      {{"report.pdf", "report (1).pdf"}, "report.pdf", "/dl/report (2).pdf"},
      {{"report.pdf", "report (2).pdf"}, "report.pdf", "/dl/report (1).pdf"},
      {{"archive.tar.gz"}, "archive.tar.gz", "/dl/archive.tar (1).gz"},
      {{".bashrc"}, ".bashrc", "/dl/ (1).bashrc"},
      {{"notes"}, "notes", "/dl/notes (1)"},
      {{"file."}, "file.", "/dl/file (1)."},
      {{"download"}, "download", "/dl/download (1)"},
      {{"download", "download (1)"}, "download", "/dl/download (2)"},
      {{"report Q1.pdf"}, "report Q1.pdf", "/dl/report Q1 (1).pdf"},
      // The webview writes NAME.wkdownload first: a name whose partial file is there is taken.
      {{"report.pdf.wkdownload"}, "report.pdf", "/dl/report (1).pdf"},
      {{"report.pdf", "report (1).pdf.wkdownload"}, "report.pdf", "/dl/report (2).pdf"},
      {{"report (1).pdf.wkdownload"}, "report.pdf", "/dl/report.pdf"},
      {{"report.wkdownload"}, "report.pdf", "/dl/report.pdf"},
      {{"notes.wkdownload"}, "notes", "/dl/notes (1)"},
  };
  for (const auto& c : cases) {
    Taken taken;
    // Entries get the "/dl/" prefix because the predicate is asked about full paths, not bare
    // names.
    for (const char* e : c.existing) taken.paths.insert(std::string("/dl/") + e);
    // std::ref makes the calls land on this Taken rather than on a copy.
    auto chosen = free_destination("/dl", c.name, std::ref(taken));
    ASSERT_TRUE(chosen) << c.name;
    EXPECT_EQ(*chosen, c.chosen) << c.name;
  }
}

// The plain name and 1500 numbered names are taken, so only the 1501st number is free.
TEST(FreeDestination, ManyTakenNames) {
  Taken taken;
  taken.paths.insert("/dl/x.bin");
  for (int n = 1; n <= 1500; ++n) taken.paths.insert("/dl/x (" + std::to_string(n) + ").bin");
  // The folder has a trailing slash here, yet the result holds one "/", so joining does not double
  // the separator.
  auto chosen = free_destination("/dl/", "x.bin", std::ref(taken));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, "/dl/x (1501).bin");
  // Each taken name once, the free one and its partial file's name.
  EXPECT_EQ(taken.asked.size(), 1503u);
  EXPECT_EQ(taken.asked.back(), "/dl/x (1501).bin.wkdownload");
}

// A numbered candidate is fitted again. The stem is cut to 240 for the plain name, and to 236 once
// " (1)" needs 4 bytes: 236 + 4 + 4 = 244.
TEST(FreeDestination, LongNamesStayWithinTheLimitWhenNumbered) {
  const std::string stem(300, 'r');
  Taken taken;
  taken.paths.insert("/dl/" + stem.substr(0, 240) + ".pdf");
  auto chosen = free_destination("/dl", stem + ".pdf", std::ref(taken));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, "/dl/" + stem.substr(0, 236) + " (1).pdf");
}

TEST(FreeDestination, GivesUpInsteadOfSearchingForEver) {
  std::size_t asked = 0;
  // The increment counts the queries, and the comparison is always true, so no candidate is ever
  // free.
  auto everything_taken = [&asked](const std::string&) { return ++asked > 0; };
  auto chosen = free_destination("/dl", "x.bin", everything_taken);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().text, "no free name for x.bin in /dl");
  // The search is bounded: one query per candidate, MAX_NUMBERED_NAMES + 1 in all, before the
  // error is returned.
  EXPECT_EQ(asked, sorvanta_lib::MAX_NUMBERED_NAMES + 1);
}

// A NUL in either the folder or the name is rejected before any lookup. never_asked fails the test
// if the predicate is reached at all.
TEST(FreeDestination, NoPathWithANul) {
  auto never_asked = [](const std::string& p) -> bool {
    ADD_FAILURE() << "asked about " << p;
    return false;
  };
  for (auto [folder, name] :
       {std::pair<std::string, std::string>{"/dl", std::string("a\0b", 3)}, {std::string("/d\0l", 4), "a"}}) {
    auto chosen = free_destination(folder, name, never_asked);
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().text, "the path holds a NUL byte");
  }
  // The system would see the path cut at the NUL: never report it free.
  EXPECT_TRUE(sorvanta_lib::path_exists(std::string("/nonexistent-\0", 14)));
}

// What exists in a real folder, anything at all with the name or its partial
// file's name, a link included: the webview would write through a link, and a
// dangling one would make a file wherever it points.
TEST(FreeDestination, RealFolder) {
  // mkdtemp overwrites the trailing XXXXXX in place, which is why it is given the string's own
  // buffer through data().
  std::string folder = (std::filesystem::temp_directory_path() / "downloads-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  // outside is the target of every link. It lives in the temporary folder under a name no case
  // downloads to.
  const std::string outside = folder + "/outside";
  struct Case {
    const char* what;
    const char* name;  // made in the folder
    // make creates the kind of object named by what at the given path inside the folder.
    std::function<void(const std::string& path)> make;
    const char* chosen;  // for a download of a.txt
  } cases[] = {
      {"nothing", "b.txt", [](const std::string&) {}, "a.txt"},
      {"a file", "a.txt", [](const std::string& p) { std::ofstream(p) << "x"; }, "a (1).txt"},
      {"a dangling link", "a.txt", [&](const std::string& p) { ASSERT_EQ(symlink(outside.c_str(), p.c_str()), 0); },
       "a (1).txt"},
      {"a link to a file", "a.txt",
       [&](const std::string& p) {
         // The target is filled so that this link resolves, unlike the dangling case.
         std::ofstream(outside) << "keep";
         ASSERT_EQ(symlink(outside.c_str(), p.c_str()), 0);
       },
       "a (1).txt"},
      {"a FIFO", "a.txt", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "a (1).txt"},
      {"a folder", "a.txt", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, "a (1).txt"},
      {"a partial file", "a.txt.wkdownload", [](const std::string& p) { std::ofstream(p) << "x"; }, "a (1).txt"},
      {"a dangling link as the partial file", "a.txt.wkdownload",
       [&](const std::string& p) { ASSERT_EQ(symlink(outside.c_str(), p.c_str()), 0); }, "a (1).txt"},
      {"a link to a file as the partial file", "a.txt.wkdownload",
       [&](const std::string& p) {
         std::ofstream(outside) << "keep";
         ASSERT_EQ(symlink(outside.c_str(), p.c_str()), 0);
       },
       "a (1).txt"},
  };
  // path_exists looks at the real file system. Its expected results here show that a dangling
  // link, a FIFO and a folder all count as existing.
  auto exists = [](const std::string& p) { return sorvanta_lib::path_exists(p); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string made = folder + "/" + c.name;
    c.make(made);
    auto chosen = free_destination(folder, "a.txt", exists);
    ASSERT_TRUE(chosen) << chosen.error().text;
    EXPECT_EQ(*chosen, folder + "/" + c.chosen);
    // Each case removes what it made and the link target, so the next case starts from an empty
    // folder. std::filesystem::remove only returns false for a path that is not there.
    std::filesystem::remove(made);
    std::filesystem::remove(outside);
  }
  // rmdir succeeds only on an empty folder, which the per-case cleanup provides.
  rmdir(folder.c_str());
}

// A trailing "/" or "." is skipped to reach the last real component. Empty, "/", "." and a path
// ending in ".." have no file name and give nullopt.
TEST(PathFileName, LastNormalComponent) {
  EXPECT_EQ(path_file_name("/home/u/Downloads/report Q1.pdf"), "report Q1.pdf");
  EXPECT_EQ(path_file_name("/home/u/Downloads/x/"), "x");
  EXPECT_EQ(path_file_name("/home/u/Downloads/x/."), "x");
  EXPECT_EQ(path_file_name("name"), "name");
  EXPECT_EQ(path_file_name(""), std::nullopt);
  EXPECT_EQ(path_file_name("/"), std::nullopt);
  EXPECT_EQ(path_file_name("."), std::nullopt);
  EXPECT_EQ(path_file_name("/home/.."), std::nullopt);
}

// file is the saved file's name, if known, and title and body are the expected notice texts.
struct NoticeCase {
  bool success;
  std::optional<std::string> file;
  const char* title;
  const char* body;
};

// With a name, the body is the name either way. Without one, a success reads "Saved to Downloads"
// and a failure has an empty body.
TEST(DownloadNotice, Texts) {
  const NoticeCase cases[] = {
      {true, "report Q1.pdf", "Download complete", "report Q1.pdf"},
      {true, std::nullopt, "Download complete", "Saved to Downloads"},
      {false, "report Q1.pdf", "Download failed", "report Q1.pdf"},
      {false, std::nullopt, "Download failed", ""},
  };
  for (const auto& c : cases) {
    auto n = download_notice(c.success, c.file);
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.body, c.body);
  }
}

// folder is what the Downloads lookup returns, home the home folder and taken the existence
// predicate. shown collects notices and lines collects log lines. The services capture this, so a
// Fake must outlive every copy of them.
struct Fake {
  shell::Result<std::string> folder = std::string("/home/u/Downloads");
  std::string home = "/home/u";
  Taken taken;
  std::vector<sorvanta_lib::DownloadNotice> shown;
  std::vector<std::string> lines;

  // The five callables fill DownloadServices in the order of its members. Tests set the fields
  // before calling this, since the lambdas read them at call time.
  DownloadServices services() {
    return {[this] { return folder; }, [this] { return home; }, std::ref(taken),
            [this](const sorvanta_lib::DownloadNotice& n) { shown.push_back(n); },
            [this](const std::string& line) { lines.push_back(line); }};
  }
};

// A data: URL has no usable segment, so the name is "download", and with that taken the result is
// "download (1)". The suggested path in the event is not used. A request sets destination and
// shows no notice.
TEST(HandleDownload, RequestedPicksAFreeNameInDownloads) {
  Fake fake;
  fake.taken.paths.insert("/home/u/Downloads/download");
  // The event carries its kind, the URL, a suggested path, the final path (none yet) and success.
  DownloadEvent ev{DownloadEvent::Kind::Requested, "data:text/plain,hi", "/home/u/hi.txt", {}, false};
  EXPECT_TRUE(handle_download(fake.services(), ev));
  EXPECT_EQ(ev.destination, "/home/u/Downloads/download (1)");
  EXPECT_TRUE(fake.shown.empty());
}

// When the Downloads lookup fails, the home folder is used with the URL's name rather than the
// suggested ".bashrc". Using the fallback is not logged.
TEST(HandleDownload, WithoutAFolderTheHomeFolderGetsTheUrlsName) {
  Fake fake;
  fake.folder = shell::make_error("none");
  fake.taken.paths.insert("/home/u/a.pdf");
  DownloadEvent ev{DownloadEvent::Kind::Requested, "https://h.example/a.pdf", "/home/u/.bashrc", {}, false};
  EXPECT_TRUE(handle_download(fake.services(), ev));
  EXPECT_EQ(ev.destination, "/home/u/a (1).pdf");
  EXPECT_TRUE(fake.lines.empty());

  // A finished event with a path shows one notice whose body is that path's file name.
  DownloadEvent done{DownloadEvent::Kind::Finished, "https://h.example/a.pdf", {}, "/home/u/a (1).pdf", true};
  EXPECT_TRUE(handle_download(fake.services(), done));
  ASSERT_EQ(fake.shown.size(), 1u);
  EXPECT_EQ(fake.shown[0].title, "Download complete");
  EXPECT_EQ(fake.shown[0].body, "a (1).pdf");
}

// In the home folder a leading dot becomes "_": ".bash_profile" gives "_bash_profile" and "..."
// gives "_..". An inner dot, as in "a.b", is kept.
TEST(HandleDownload, NoHiddenFileInTheHomeFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h.example/.bash_profile", "/home/u/_bash_profile"},
      {"https://h.example/...", "/home/u/_.."},
      {"https://h.example/a.b", "/home/u/a.b"},
  };
  for (auto [url, chosen] : cases) {
    Fake fake;
    fake.folder = shell::make_error("none");
    DownloadEvent ev{DownloadEvent::Kind::Requested, url, "/home/u/x", {}, false};
    EXPECT_TRUE(handle_download(fake.services(), ev));
    EXPECT_EQ(ev.destination, chosen) << url;
  }
  // The Downloads folder keeps the name as it is.
  Fake fake;
  DownloadEvent ev{DownloadEvent::Kind::Requested, "https://h.example/.bash_profile", "/home/u/x", {}, false};
  EXPECT_TRUE(handle_download(fake.services(), ev));
  EXPECT_EQ(ev.destination, "/home/u/Downloads/.bash_profile");
}

// The two cases are no free name, where every path exists, and no home folder, where the lookup
// fails and home is empty. Each returns false, logs exactly one prefixed line and shows no notice.
TEST(HandleDownload, NoDestinationCancelsWithOneLine) {
  struct Case {
    shell::Result<std::string> folder;
    std::string home;
    const char* line;
  } cases[] = {
      {std::string("/dl"), "/home/u", "sorvanta: could not save download: no free name for x.bin in /dl"},
      {shell::make_error("none"), "", "sorvanta: could not save download: no home folder"},
  };
  for (auto& c : cases) {
    Fake fake;
    fake.folder = c.folder;
    fake.home = c.home;
    auto services = fake.services();
    // Replacing exists after services() is built overrides the Taken predicate for this copy only.
    services.exists = [](const std::string&) { return true; };
    DownloadEvent ev{DownloadEvent::Kind::Requested, "https://h.example/x.bin", "/home/u/x.bin", {}, false};
    EXPECT_FALSE(handle_download(services, ev));
    EXPECT_EQ(fake.lines, std::vector<std::string>{c.line});
    EXPECT_TRUE(fake.shown.empty());
  }
}

// The same Fake serves every case, so shown is cleared each time round. "/" has no file name and
// reads like a missing path. The lone byte 0xE9 is not valid UTF-8 and shows as U+FFFD.
TEST(HandleDownload, FinishedTellsTheUser) {
  Fake fake;
  struct Case {
    std::optional<std::string> path;
    bool success;
    const char* title;
    const char* body;
  } cases[] = {
      {"/home/u/Downloads/report Q1 (1).pdf", true, "Download complete", "report Q1 (1).pdf"},
      {std::nullopt, true, "Download complete", "Saved to Downloads"},
      {"/home/u/Downloads/big.bin", false, "Download failed", "big.bin"},
      {std::nullopt, false, "Download failed", ""},
      {"/", true, "Download complete", "Saved to Downloads"},
      {"/home/u/Downloads/caf\xE9", true, "Download complete", "caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    fake.shown.clear();
    DownloadEvent ev{DownloadEvent::Kind::Finished, "https://h.example/x", {}, c.path, c.success};
    EXPECT_TRUE(handle_download(fake.services(), ev));
    ASSERT_EQ(fake.shown.size(), 1u);
    EXPECT_EQ(fake.shown[0].title, c.title);
    EXPECT_EQ(fake.shown[0].body, c.body);
  }
}

}  // namespace
