/*
 * Drives FileReceiver through its public calls on a real temporary folder and compares both the
 * returned values and what is left on disk. A transfer runs as offer, any number of chunk calls,
 * then done: offer returns nullopt when it accepts and a failed FileResult when it refuses, while
 * done returns the outcome, or nullopt for an id that is not under way. Until done, the bytes are
 * in a hidden partial file, so the tests look for that file before the call and for the final name
 * after it. The fixture gives each test its own root with the Downloads folder inside, which makes
 * anything written outside Downloads visible.
 */
#include "files/file_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "files/os_file.h"
#include "files/sanitize_name.h"

namespace pellux::proto {

// Readable failure output.
void PrintTo(const FileResult& r, std::ostream* os) {
  *os << "{id " << r.id << ", name \"" << r.name << "\", ok " << r.ok << ", message "
      << (r.message ? "\"" + *r.message + "\"" : std::string("none")) << "}";
}
// GoogleTest finds PrintTo by argument-dependent lookup, which does not see into the anonymous
// namespace below, so these overloads have to stand outside it.
void PrintTo(const AbortedTransfer& a, std::ostream* os) {
  *os << "{" << a.id << ", " << a.name << "}";
}

namespace {

namespace fs = std::filesystem;

// The expected texts are spelled out here and not taken from english_file_text, so a change of
// wording there makes the tests fail.
const std::string kCouldNotReceive = "Couldn\u2019t receive this file";
const std::string kCouldNotCreate = "Couldn\u2019t create the file";
const std::string kIncomplete = "The file is incomplete";

// A transfer id in the form clients use (a UUID, 36 characters).
std::string id(int n) {
  // The digits overwrite the last zeros, so the length stays 36 whatever the number: id(12) ends
  // in "000000000012". The chunk tests depend on that length, because nothing else separates an id
  // from the data after it.
  std::string s = "5f0c2a9e-7b41-4c3d-9e8f-000000000000";
  const std::string digits = std::to_string(n);
  std::copy(digits.begin(), digits.end(), s.end() - static_cast<std::ptrdiff_t>(digits.size()));
  return s;
}

// Builds a chunk as rx.chunk expects it: the id first, then the data at once, with no separator or
// length. Empty data gives a chunk of the id alone.
Bytes payload(std::string_view transfer_id, std::string_view data) {
  Bytes out = to_bytes(transfer_id);
  append(out, as_bytes(data));
  return out;
}

// Binary mode keeps Windows from translating line ends. A file that is missing also reads as "",
// so a test that expects empty content must check separately that the file exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held before. The stream is closed on return, so the content can be read
// right after the call.
void write_file(const fs::path& p, std::string_view content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

// The result of a successful done: ok is true and there is no message. `name` is the name the file
// got on disk, which may differ from the one offered.
FileResult received(const std::string& transfer_id, const std::string& name) {
  return {transfer_id, name, true, std::nullopt};
}

class FileReceiverTest : public ::testing::Test {
 protected:
  // create_directory returns false for a folder that already exists, so the loop draws another
  // number until the folder is new and belongs to this test alone. Only root_ is made here:
  // several tests check that the receiver creates Downloads itself, and those that need it earlier
  // make it themselves.
  void SetUp() override {
    std::random_device random;
    std::error_code ec;
    do {
      root_ = fs::temp_directory_path(ec) / ("pellux-files-" + std::to_string(random()));
    } while (!fs::create_directory(root_, ec));
    downloads_ = root_ / "Downloads";
  }
  // Runs after the test body has returned, when its local receivers have already ended. The
  // error_code overload keeps a failed cleanup from throwing.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Names in the Downloads folder, sorted. Wine keeps a file's alternate data stream as a
  // file of its own named "<file>:<stream>"; Windows itself lists no streams.
  std::vector<std::string> listing() const {
    // With the error_code overload a missing folder gives an empty range, so an empty listing
    // means either an empty Downloads folder or none at all.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(downloads_, ec)) {
      std::string name = entry.path().filename().string();
      if (!name.ends_with(":Zone.Identifier")) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The one partial file in the folder (a transfer under way).
  fs::path only_partial() const {
    // ASSERT macros can't be used in a function that returns a value, so the check is repeated by
    // hand. On failure the path returned names no file, and the caller goes on to read "" from it.
    const auto names = listing();
    EXPECT_EQ(names.size(), 1u);
    if (names.size() != 1 || !is_partial_name(names[0])) {
      ADD_FAILURE() << "expected one partial file, found " << ::testing::PrintToString(names);
      return downloads_ / "missing";
    }
    return downloads_ / names[0];
  }

  // The mark of the web where the file system keeps one.
  void expect_marked(const fs::path& file) {
    // A missing mark is a failure only where the file system can hold one, and marking a probe
    // file finds that out. The probe goes in root_ and not in Downloads, where it would show up in
    // listing(). ASSERT_FALSE and GTEST_SKIP return from this helper only: the test body carries
    // on, so its later checks still run.
    const auto mark = read_mark_of_the_web(file);
    if (!mark) {
      const fs::path probe = root_ / "probe";
      write_file(probe, "");
      ASSERT_FALSE(write_mark_of_the_web(probe))
          << "the file system keeps marks, but " << file << " got none";
      GTEST_SKIP() << "the file system under " << root_ << " keeps no marks";
    }
    EXPECT_EQ(*mark, mark_of_the_web_content());
  }

  // Parent of Downloads, private to one test; also holds link targets and blocking files that must
  // stay out of listing().
  fs::path root_;
  fs::path downloads_;
};

// With a size of 0 the transfer is complete without a single chunk, so done succeeds straight
// after offer.
TEST_F(FileReceiverTest, AnEmptyFileIsCreatedMarkedAndReported) {
  FileReceiver rx(downloads_);
  ASSERT_EQ(rx.offer({id(1), "empty.txt", 0}), std::nullopt);
  EXPECT_EQ(rx.done({id(1)}), received(id(1), "empty.txt"));
  ASSERT_TRUE(fs::is_regular_file(downloads_ / "empty.txt"));
  EXPECT_EQ(fs::file_size(downloads_ / "empty.txt"), 0u);
  expect_marked(downloads_ / "empty.txt");
}

// Two transfers are open at once and finish in the reverse order of their offers. The empty chunk
// adds nothing, so b.bin gets 2 + 0 + 2 = 4 bytes, just its offered size. Lengths are given
// explicitly where the data starts with a NUL, since a C string would end there.
TEST_F(FileReceiverTest, InterleavedChunksLandInTheirOwnFiles) {
  FileReceiver rx(downloads_);
  ASSERT_EQ(rx.offer({id(1), "a.txt", 6}), std::nullopt);
  ASSERT_EQ(rx.offer({id(2), "b.bin", 4}), std::nullopt);
  rx.chunk(payload(id(1), "abc"));
  rx.chunk(payload(id(2), std::string_view("\0\x01", 2)));
  rx.chunk(payload(id(1), "def"));
  rx.chunk(payload(id(2), ""));
  rx.chunk(payload(id(2), "\xff\n"));
  EXPECT_EQ(rx.done({id(2)}), received(id(2), "b.bin"));
  EXPECT_EQ(rx.done({id(1)}), received(id(1), "a.txt"));
  EXPECT_EQ(read_file(downloads_ / "a.txt"), "abcdef");
  EXPECT_EQ(read_file(downloads_ / "b.bin"), std::string("\0\x01\xff\n", 4));
}

TEST_F(FileReceiverTest, OfferedNamesAreSanitized) {
  struct Case {
    std::string offered, created;
  };
  // The cases share one receiver and one folder, so their order matters. Both "" and "..." clean
  // to an empty name, for which the receiver uses "file"; the second of them finds it taken and
  // becomes "file 2".
  const Case cases[] = {
      {"..\\..\\evil.exe", "evil.exe"},
      {"../../etc/passwd", "passwd"},
      {"a:b?.txt", "a_b_.txt"},
      {"con.txt", "_con.txt"},
      {"", "file"},
      {"...", "file 2"},
  };
  FileReceiver rx(downloads_);
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    ASSERT_EQ(rx.offer({id(n), c.offered, 0}), std::nullopt) << c.offered;
    EXPECT_EQ(rx.done({id(n)}), received(id(n), c.created)) << c.offered;
    EXPECT_TRUE(fs::is_regular_file(downloads_ / c.created)) << c.created;
  }
  // Nothing was created beside or above the Downloads folder.
  std::vector<fs::path> in_root;
  for (const auto& entry : fs::directory_iterator(root_)) in_root.push_back(entry.path());
  EXPECT_EQ(in_root, std::vector<fs::path>{downloads_});
}

// What the Windows rule accepts (90 characters are well under 200 units) is also stored on
// Linux, where the name is 274 bytes until it is cut to the file system's 255.
TEST_F(FileReceiverTest, LongNonAsciiNamesAreStoredTwice) {
#if defined(_WIN32)
  // The byte limit is Linux's. Wine, which runs the Windows build of these tests, keeps a
  // file's Zone.Identifier as a Linux file "<name>:Zone.Identifier", which a name this long
  // leaves no room for.
  GTEST_SKIP() << "a Linux rule";
#endif
  // Each character takes 3 bytes, so the name offered has 270 + 4 = 274. With a limit of 255,
  // ".pdf" leaves 251 bytes for the stem, which hold 83 characters, and sanitize_name returns 249
  // + 4 = 253 bytes. The " 2" of the second file brings that to exactly 255.
  std::string stem;
  for (int i = 0; i < 90; ++i) stem += "\u4e2d";
  FileReceiver receiver(downloads_);
  for (int n : {1, 2}) {
    ASSERT_EQ(receiver.offer({id(n), stem + ".pdf", 3}), std::nullopt) << n;
    receiver.chunk(payload(id(n), "abc"));
    const auto result = receiver.done({id(n)});
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->ok) << n;
    // result->name is UTF-8. Going through u8string tells fs::path so; a plain char string would
    // be read in the system's narrow encoding on Windows.
    EXPECT_EQ(read_file(downloads_ / fs::path(std::u8string(result->name.begin(), result->name.end()))),
              "abc");
    EXPECT_LE(result->name.size(), native_name_limits().utf8_bytes);
    EXPECT_TRUE(result->name.ends_with(n == 1 ? ".pdf" : " 2.pdf")) << result->name;
  }
}

// Numbering starts at 2 and goes before the extension. The first transfer has already taken
// "report 2.pdf" when the second one finishes, so that one gets 3.
TEST_F(FileReceiverTest, TakenNamesGetTheNextFreeNumber) {
  fs::create_directories(downloads_);
  write_file(downloads_ / "report.pdf", "old");
  FileReceiver rx(downloads_);
  ASSERT_EQ(rx.offer({id(1), "report.pdf", 0}), std::nullopt);
  ASSERT_EQ(rx.offer({id(2), "report.pdf", 0}), std::nullopt);
  EXPECT_EQ(rx.done({id(1)}), received(id(1), "report 2.pdf"));
  EXPECT_EQ(rx.done({id(2)}), received(id(2), "report 3.pdf"));
  EXPECT_EQ(read_file(downloads_ / "report.pdf"), "old");
}

// A folder of the same name counts as taken just as a file does, and is left as it was.
TEST_F(FileReceiverTest, AFolderTakesANameToo) {
  fs::create_directories(downloads_ / "photo.jpg");
  FileReceiver rx(downloads_);
  ASSERT_EQ(rx.offer({id(1), "photo.jpg", 1}), std::nullopt);
  rx.chunk(payload(id(1), "x"));
  EXPECT_EQ(rx.done({id(1)}), received(id(1), "photo 2.jpg"));
  EXPECT_TRUE(fs::is_directory(downloads_ / "photo.jpg"));
}

TEST_F(FileReceiverTest, ALinkIsNeverFollowed) {
  fs::create_directories(downloads_);
  std::error_code ec;
  // fs::exists follows links and reports false for a dangling one, so a plain check would call
  // "link.txt" free, and writing through it would create outside.txt outside Downloads. The name
  // must count as taken.
  fs::create_symlink(root_ / "outside.txt", downloads_ / "link.txt", ec);  // dangling
  if (ec) GTEST_SKIP() << "cannot create links here: " << ec.message();
  FileReceiver rx(downloads_);
  ASSERT_EQ(rx.offer({id(1), "link.txt", 2}), std::nullopt);
  rx.chunk(payload(id(1), "hi"));
  EXPECT_EQ(rx.done({id(1)}), received(id(1), "link 2.txt"));
  EXPECT_FALSE(fs::exists(root_ / "outside.txt"));
}

// Three levels are missing here, as downloads_ itself does not exist yet either.
TEST_F(FileReceiverTest, TheDownloadsFolderIsCreatedWithItsParents) {
  const fs::path nested = downloads_ / "deeper" / "still";
  FileReceiver rx(nested);
  ASSERT_EQ(rx.offer({id(1), "a.txt", 0}), std::nullopt);
  EXPECT_EQ(rx.done({id(1)}), received(id(1), "a.txt"));
  EXPECT_TRUE(fs::is_regular_file(nested / "a.txt"));
}

TEST_F(FileReceiverTest, AFolderThatCannotBeMadeRefusesTheOffer) {
  // A regular file can't have children, so creating the folder below it fails on every system,
  // whatever rights the test runs with.
  write_file(root_ / "blocker", "a file where a folder should be");
  FileReceiver rx(root_ / "blocker" / "Downloads");
  EXPECT_EQ(rx.offer({id(1), "a.txt", 3}), (FileResult{id(1), "a.txt", false, kCouldNotCreate}));
  // The refused offer holds no slot and no id.
  rx.chunk(payload(id(1), "abc"));
  // nullopt is the answer for an id that was never offered, so the refusal left nothing behind
  // that done could finish.
  EXPECT_EQ(rx.done({id(1)}), std::nullopt);
}

// The limit itself is still accepted; one byte more is refused before anything is created, not
// even the folder. UINT64_MAX would catch a check that adds to the size and wraps around. At the
// end the one partial file belongs to max.bin, so neither refusal left a file.
TEST_F(FileReceiverTest, TheSizeLimitIs64GiB) {
  FileReceiver rx(downloads_);
  EXPECT_EQ(rx.offer({id(1), "huge.bin", FileReceiver::kMaxSize + 1}),
            (FileResult{id(1), "huge.bin", false, kCouldNotReceive}));
  EXPECT_FALSE(fs::exists(downloads_));
  EXPECT_EQ(rx.offer({id(2), "max.bin", FileReceiver::kMaxSize}), std::nullopt);
  EXPECT_EQ(rx.offer({id(3), "all.bin", UINT64_MAX}),
            (FileResult{id(3), "all.bin", false, kCouldNotReceive}));
  EXPECT_TRUE(is_partial_name(only_partial().filename().string()));  // max.bin, under way
}

// The refusal carries the name of the second offer but must not disturb the transfer that already
// holds the id: its chunk and its done still go to first.txt.
TEST_F(FileReceiverTest, ADuplicateIdIsRefusedAndTheFirstTransferGoesOn) {
  FileReceiver rx(downloads_);
  ASSERT_EQ(rx.offer({id(1), "first.txt", 2}), std::nullopt);
  EXPECT_EQ(rx.offer({id(1), "second.txt", 2}),
            (FileResult{id(1), "second.txt", false, kCouldNotReceive}));
  rx.chunk(payload(id(1), "ok"));
  EXPECT_EQ(rx.done({id(1)}), received(id(1), "first.txt"));
  EXPECT_EQ(listing(), std::vector<std::string>{"first.txt"});
  EXPECT_EQ(read_file(downloads_ / "first.txt"), "ok");
}

// Ids 0 to 7 fill the eight slots and id 8 is refused. The other eight must still take their data
// afterwards, and the last offer uses id 8 again, which shows that a refusal does not use up the
// id.
TEST_F(FileReceiverTest, ANinthOfferIsRefusedWhileEightContinue) {
  FileReceiver rx(downloads_);
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(rx.offer({id(i), "f" + std::to_string(i), 1}), std::nullopt) << i;
  }
  EXPECT_EQ(rx.offer({id(8), "ninth", 1}), (FileResult{id(8), "ninth", false, kCouldNotReceive}));
  EXPECT_FALSE(fs::exists(downloads_ / "ninth"));
  for (int i = 0; i < 8; ++i) {
    rx.chunk(payload(id(i), std::to_string(i)));
    EXPECT_EQ(rx.done({id(i)}), received(id(i), "f" + std::to_string(i)));
    EXPECT_EQ(read_file(downloads_ / ("f" + std::to_string(i))), std::to_string(i));
  }
  EXPECT_EQ(rx.offer({id(8), "ninth", 0}), std::nullopt) << "finished transfers free their slot";
}

// `size` is what the offer announces, `chunks` is sent in order, and `why` appears only in failure
// messages.
struct Incomplete {
  const char* why;
  std::uint64_t size;
  std::vector<std::string> chunks;
  std::string on_disk;  // before done
};

class IncompleteTransferTest : public FileReceiverTest,
                               public ::testing::WithParamInterface<Incomplete> {};

TEST_P(IncompleteTransferTest, DoneDeletesTheFile) {
  const Incomplete& c = GetParam();
  FileReceiver rx(downloads_);
  ASSERT_EQ(rx.offer({id(1), "part.bin", c.size}), std::nullopt);
  for (const auto& piece : c.chunks) rx.chunk(payload(id(1), piece));
  // This has to come before done, which deletes the partial file. only_partial also proves that
  // the file exists, which read_file alone can't do for the cases that expect "".
  EXPECT_EQ(read_file(only_partial()), c.on_disk) << c.why;
  EXPECT_EQ(rx.done({id(1)}), (FileResult{id(1), "part.bin", false, kIncomplete})) << c.why;
  EXPECT_EQ(listing(), std::vector<std::string>{}) << c.why;
}

// In the first case "abc" fills 3 of 4 bytes and "de" would make 5, so none of it is written. The
// last "d" would fit again but is not written either: once a chunk has gone over the size, the
// transfer stays failed. Too many bytes and too few give the same message.
INSTANTIATE_TEST_SUITE_P(
    Cases, IncompleteTransferTest,
    ::testing::Values(Incomplete{"one byte past the size, then a chunk that would fit",
                                 4,
                                 {"abc", "de", "d"},
                                 "abc"},
                      Incomplete{"a single chunk over the size", 4, {"abcde"}, ""},
                      Incomplete{"bytes missing", 10, {"abcde"}, "abcde"},
                      Incomplete{"nothing sent", 1, {}, ""}));

// While a transfer runs, Downloads shows no file under its name: only a hidden partial file,
// marked from the start. A crash at any moment therefore leaves nothing that looks like a
// finished download.
TEST_F(FileReceiverTest, UntilDoneOnlyAMarkedPartialFileExists) {
  FileReceiver rx(downloads_);
  ASSERT_EQ(rx.offer({id(1), "report.pdf", 6}), std::nullopt);
  rx.chunk(payload(id(1), "abc"));
  const fs::path partial = only_partial();
  EXPECT_TRUE(partial.filename().string().starts_with("."));
  // The receiver still has the file open here, so this passes only if chunk hands its bytes to the
  // system at once and keeps none in a buffer.
  EXPECT_EQ(read_file(partial), "abc");
  expect_marked(partial);
  rx.chunk(payload(id(1), "def"));
  EXPECT_EQ(rx.done({id(1)}), received(id(1), "report.pdf"));
  EXPECT_EQ(listing(), std::vector<std::string>{"report.pdf"});
  EXPECT_EQ(read_file(downloads_ / "report.pdf"), "abcdef");
  // The mark was set on the partial file and must still be there after the change of name.
  expect_marked(downloads_ / "report.pdf");
}

// The final name is the first free one when the transfer completes: a file that took the
// name meanwhile is never replaced, and two transfers of one name are numbered in the order
// they finish.
TEST_F(FileReceiverTest, TheFinalNameIsTakenAtDoneWithoutReplacingAnything) {
  // Both offers are accepted while "report.pdf" is still free, so a name chosen at offer would
  // clash with the file saved afterwards. Transfer 2 finishes first and gets "report 2.pdf";
  // transfer 1 gets "report 3.pdf".
  FileReceiver rx(downloads_);
  ASSERT_EQ(rx.offer({id(1), "report.pdf", 1}), std::nullopt);
  ASSERT_EQ(rx.offer({id(2), "report.pdf", 1}), std::nullopt);
  write_file(downloads_ / "report.pdf", "mine");  // the user saved a file of that name
  rx.chunk(payload(id(1), "1"));
  rx.chunk(payload(id(2), "2"));
  EXPECT_EQ(rx.done({id(2)}), received(id(2), "report 2.pdf"));
  EXPECT_EQ(rx.done({id(1)}), received(id(1), "report 3.pdf"));
  EXPECT_EQ(read_file(downloads_ / "report.pdf"), "mine");
  EXPECT_EQ(read_file(downloads_ / "report 2.pdf"), "2");
  EXPECT_EQ(read_file(downloads_ / "report 3.pdf"), "1");
}

TEST(PartialNames, OnlyTheReceiversOwnNamesArePartial) {
  EXPECT_TRUE(is_partial_name(".pellux-partial-0123456789abcdef.part"));
  // The accepted form is ".pellux-partial-", 16 lowercase hexadecimal digits and ".part". The
  // first four names each break one part of it: the leading dot, the number of digits, the lower
  // case and the extension.
  for (const char* other : {"pellux-partial-0123456789abcdef.part", ".pellux-partial-0123.part",
                            ".pellux-partial-0123456789ABCDEF.part",
                            ".pellux-partial-0123456789abcdef.pdf", "report.pdf.part", ""}) {
    EXPECT_FALSE(is_partial_name(other)) << other;
  }
}

// What a killed host left behind goes at the next start; the user's files and links stay.
TEST_F(FileReceiverTest, StalePartialFilesAreRemovedAndNothingElse) {
  {
    FileReceiver rx(downloads_);
    ASSERT_EQ(rx.offer({id(1), "a.bin", 10}), std::nullopt);
    rx.chunk(payload(id(1), "abc"));
    // A killed host runs no destructor: the partial file stays, as here by hand.
    const fs::path partial = only_partial();
    // The copy is made while rx is alive, because the end of the scope deletes the real partial
    // file. Its name has the full 16 digits, so it counts as the receiver's own.
    fs::copy_file(partial, downloads_ / ".pellux-partial-00000000000000aa.part");
  }
  write_file(downloads_ / "notes.txt", "keep");
  // Starts and ends like a partial file, but "keep" is not 16 hexadecimal digits, so the file must
  // stay.
  write_file(downloads_ / ".pellux-partial-keep.part", "not ours");
#if !defined(_WIN32)
  fs::create_directory(root_ / "elsewhere");
  write_file(root_ / "elsewhere" / "target", "keep");
  // The name of this link fits the pattern exactly, yet only regular files may go: the link stays
  // and is not counted in the result of 1.
  fs::create_symlink(root_ / "elsewhere" / "target", downloads_ / ".pellux-partial-00000000000000bb.part");
#endif
  EXPECT_EQ(remove_stale_partials(downloads_), 1u);
  std::vector<std::string> expected = {".pellux-partial-keep.part", "notes.txt"};
#if !defined(_WIN32)
  // listing() is sorted, and "0" comes before "k", so the link belongs in front of
  // ".pellux-partial-keep.part".
  expected.insert(expected.begin(), ".pellux-partial-00000000000000bb.part");
#endif
  EXPECT_EQ(listing(), expected);
  // A folder that does not exist yet counts as nothing to remove, not as an error.
  EXPECT_EQ(remove_stale_partials(root_ / "no such folder"), 0u);
}

// None of the stray chunks may count towards the 3 bytes offered, or done would report the file as
// incomplete. In the shifted one the first 36 bytes are id(1) without its first character,
// followed by a "z", so they match no transfer.
TEST_F(FileReceiverTest, ChunksThatNameNoTransferAreIgnored) {
  FileReceiver rx(downloads_);
  ASSERT_EQ(rx.offer({id(1), "a.txt", 3}), std::nullopt);
  rx.chunk(payload(id(2), "zzz"));             // unknown id
  rx.chunk(payload(id(1).substr(0, 35), ""));  // shorter than an id
  rx.chunk(payload(id(1).substr(1), "zzz"));   // 36 bytes, but shifted
  rx.chunk(payload(id(1), "abc"));
  EXPECT_EQ(rx.done({id(2)}), std::nullopt);
  EXPECT_EQ(rx.done({id(1)}), received(id(1), "a.txt"));
  EXPECT_EQ(read_file(downloads_ / "a.txt"), "abc");
}

TEST_F(FileReceiverTest, ChunkIdsAreReadAsUtf8WithReplacements) {
  // U+FFFD takes 3 bytes in UTF-8, so this id has 36 characters but 38 bytes. The chunk below
  // starts with 36 raw bytes, of which \xff is ill-formed and decodes to U+FFFD. The two match
  // only if the receiver cuts the id off by bytes first and compares it after decoding.
  const std::string offered_id = "\ufffd" + std::string(35, 'a');  // 36 characters
  FileReceiver rx(downloads_);
  ASSERT_EQ(rx.offer({offered_id, "odd.txt", 2}), std::nullopt);
  rx.chunk(payload("\xff" + std::string(35, 'a'), "ok"));
  EXPECT_EQ(rx.done({offered_id}), received(offered_id, "odd.txt"));
  EXPECT_EQ(read_file(downloads_ / "odd.txt"), "ok");
}

// The names are offered as b, then a, so the expected list shows that the result is not sorted by
// name. Afterwards the ids are unknown: a late chunk is ignored, done returns nullopt and a second
// abort_all has nothing to report.
TEST_F(FileReceiverTest, AbortAllRemovesPartialFiles) {
  FileReceiver rx(downloads_);
  ASSERT_EQ(rx.offer({id(1), "b.txt", 10}), std::nullopt);
  ASSERT_EQ(rx.offer({id(2), "a.txt", 5}), std::nullopt);
  rx.chunk(payload(id(1), "abc"));
  EXPECT_EQ(rx.abort_all(), (std::vector<AbortedTransfer>{{id(1), "b.txt"}, {id(2), "a.txt"}}));
  EXPECT_EQ(listing(), std::vector<std::string>{});
  rx.chunk(payload(id(1), "def"));
  EXPECT_EQ(rx.done({id(1)}), std::nullopt);
  EXPECT_EQ(rx.abort_all(), std::vector<AbortedTransfer>{});
}

// The inner scope ends the receiver without abort_all, so its destructor alone has to delete the
// unfinished file. The file that done has already renamed must survive.
TEST_F(FileReceiverTest, EndingTheReceiverKeepsOnlyFinishedFiles) {
  {
    FileReceiver rx(downloads_);
    ASSERT_EQ(rx.offer({id(1), "done.txt", 1}), std::nullopt);
    ASSERT_EQ(rx.offer({id(2), "partial.txt", 4}), std::nullopt);
    rx.chunk(payload(id(1), "x"));
    rx.chunk(payload(id(2), "xy"));
    ASSERT_EQ(rx.done({id(1)}), received(id(1), "done.txt"));
  }
  EXPECT_EQ(listing(), std::vector<std::string>{"done.txt"});
}

TEST_F(FileReceiverTest, MessagesComeFromTheTextFunction) {
  // Returns the enumerator's number as text, so each message shows which FileText was asked for: 0
  // for the size limit, 1 for a folder that can't be made, 2 for missing bytes. Reordering
  // FileText changes these expectations.
  const FileTextFn numbered = [](FileText t) {
    return "text " + std::to_string(static_cast<int>(t));
  };
  FileReceiver rx(downloads_, numbered);
  EXPECT_EQ(rx.offer({id(1), "x", FileReceiver::kMaxSize + 1}),
            (FileResult{id(1), "x", false, "text 0"}));
  ASSERT_EQ(rx.offer({id(2), "x", 1}), std::nullopt);
  EXPECT_EQ(rx.done({id(2)}), (FileResult{id(2), "x", false, "text 2"}));

  write_file(root_ / "blocker", "");
  // Here the Downloads path itself is a regular file, whereas in
  // AFolderThatCannotBeMadeRefusesTheOffer it is the parent.
  FileReceiver blocked(root_ / "blocker", numbered);
  EXPECT_EQ(blocked.offer({id(3), "x", 1}), (FileResult{id(3), "x", false, "text 1"}));
}

// The tests above that pass no text function to the receiver expect these same strings, so this
// wording is also its default.
TEST(EnglishFileText, IsTheSystemsWording) {
  EXPECT_EQ(english_file_text(FileText::CouldNotReceive), kCouldNotReceive);
  EXPECT_EQ(english_file_text(FileText::CouldNotCreate), kCouldNotCreate);
  EXPECT_EQ(english_file_text(FileText::Incomplete), kIncomplete);
}

}  // namespace
}  // namespace pellux::proto
