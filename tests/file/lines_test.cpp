// Reading lines as strings and writing strings in the three byte formats.
#include <cstring>
#include <string>
#include <vector>

#include "tests/file/file_fixture.h"

namespace {

using Lines = FileFolder;
using LineList = std::vector<std::u16string>;

// Runs each test twice through file_force_unbuffered: false keeps the buffered reader, true forces
// the unbuffered one, so both reading paths must give the same lines.
class LinesBothPaths : public FileFolder, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        FileFolder::SetUp();
        file_force_unbuffered(GetParam() ? 1 : 0);
    }
    // Every line of a file holding `bytes`, read the way the note reads text.
    LineList all_lines(const std::string& bytes) {
        // Each call rewrites the same file "f" and opens it on channel 0, so every case starts
        // from a fresh file.
        write_file("f", bytes);
        EXPECT_NE(file_open_read(0, name("f")), 0);
        LineList lines;
        while (!file_eof(0) && lines.size() <= bytes.size()) lines.push_back(read_line(0));
        EXPECT_EQ(read_line(0), u"");  // past the end stays empty
        file_close(0);
        return lines;
    }
};
// The test names come from buffering_name, so a failure shows which path broke.
INSTANTIATE_TEST_SUITE_P(File, LinesBothPaths, ::testing::Values(false, true), buffering_name);

std::u16string repeat(char16_t unit, size_t n) { return std::u16string(n, unit); }

// The expectations pin the line ends: CR LF counts as one end, a lone CR or LF as one each (so
// "a\r\r\nb" and "a\n\rb" each give an empty middle line), a NUL byte is dropped, and a final end
// adds no empty line.
TEST_P(LinesBothPaths, LineEnds) {
    const std::string x4095(4095, 'x');
    const std::u16string ux4095 = repeat(u'x', 4095);
    struct Case {
        std::string bytes;
        LineList lines;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"abc", {u"abc"}},
        {"a\nb\n", {u"a", u"b"}},
        {"a\r\nb", {u"a", u"b"}},
        {"a\r\r\nb", {u"a", u"", u"b"}},
        {"a\n\rb", {u"a", u"", u"b"}},
        {std::string("a\0b\n", 4), {u"a", u"b"}},
        {"a\r", {u"a"}},
        {"\n\n", {u"", u""}},
        // A CR as the buffer's last byte, with its LF (or not) after the refill.
        {x4095 + "\r\nb", {ux4095, u"b"}},
        {x4095 + "\rb", {ux4095, u"b"}},
        {x4095 + "\r", {ux4095}},
        // Lines that span refills.
        {"ab\n" + x4095 + "yz\nc", {u"ab", ux4095 + u"yz", u"c"}},
    };
    for (const Case& c : cases) {
        // The trace shows only the first 16 bytes plus the size, since the 4095-byte cases would
        // flood the output.
        SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 16)) + " size " + std::to_string(c.bytes.size()));
        EXPECT_EQ(all_lines(c.bytes), c.lines);
    }
}

// Bytes before a bad sequence are kept, a byte order mark stays as U+FEFF, and a four-byte
// sequence becomes a surrogate pair; the other results fix the reader's present handling of broken
// input.
TEST_P(LinesBothPaths, BytesThatAreNotUtf8) {
    struct Case {
        std::string bytes;
        LineList lines;
    };
    const std::vector<Case> cases = {
        {"\x80\nnext", {u"", u"next"}},
        {"caf\xE9\nok", {u"caf", u"ok"}},
        {"caf\xE9 au", {u"caf\tau"}},  // the space is swallowed into the cut sequence
        {"ab\xFF" "cd\nz", {u"ab", u"z"}},
        {"a\xC3\nb", {u"a", u"b"}},  // cut off by the line end
        {"\xEF\xBB\xBF" "A", {u"\xFEFF" u"A"}},
        {"\xF0\x9F\x98\x80z\n\xC3\xA9", {u"\xD83D\xDE00z", u"\xE9"}},
        {"\xF4\x90\x80\x80z\nok", {u"", u"ok"}},  // above U+10FFFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(all_lines(c.bytes), c.lines);
    }
}

TEST_P(LinesBothPaths, ALineOfSeveralMegabytes) {
    std::string big(5 << 20, 'm');
    // A different letter every 1000 bytes makes a piece copied to the wrong place during a refill
    // show up as a mismatch.
    for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + i % 26);
    // Every byte is ASCII, so widening each byte to a UTF-16 unit gives the decoded text.
    std::u16string expected(big.begin(), big.end());
    EXPECT_EQ(all_lines(big + "\nend"), (LineList{expected, u"end"}));
}

TEST_P(LinesBothPaths, WriteAfterALineLandsRightBehindIt) {
    write_file("f", "one\r\ntwo\nthree\n");
    ASSERT_NE(file_open_update(0, name("f")), 0);
    EXPECT_EQ(read_line(0), u"one");
    // The write starts at offset 5, just after "one\r\n", and overwrites "two" in place.
    EXPECT_EQ(file_write_string(0, u"TWO", TEXT_UTF8), 3);
    EXPECT_EQ(read_line(0), u"");  // the rest of the line that was overwritten
    EXPECT_EQ(read_line(0), u"three");
    EXPECT_EQ(file_eof(0), 1);
    file_close(0);
    EXPECT_EQ(read_file("f"), "one\r\nTWO\nthree\n");
}

// file_read_line appends into the shared scratch at the given position, so each result lands right
// after the earlier text.
TEST_F(Lines, ResultFollowsTheProtocolAtAnyPosition) {
    write_file("f", "line\n");
    ASSERT_NE(file_open_read(0, name("f")), 0);
    int32_t start = scratch.pos;
    scratch_append(u"<");
    file_read_line(0, scratch.pos);
    scratch_append(u">");
    file_read_line(7, scratch.pos);  // nothing open: an empty result
    StringVar joined = nullptr;
    scratch_assign(&joined, start);
    EXPECT_EQ(std::u16string(joined), u"<line>");
    // Collecting the text with scratch_assign must give the scratch space back to where it began.
    EXPECT_EQ(scratch.pos, start);
    str_assign(&joined, nullptr);
}

TEST_F(Lines, WriteFormats) {
    struct Case {
        const char* what;
        std::u16string text;
        int32_t format;
        std::string bytes;
    };
    // Any format other than TEXT_UTF8 or TEXT_UTF16, such as 0 or 5 here, writes one byte per
    // unit. UTF-16 goes out as little-endian units with no byte order mark.
    const std::vector<Case> cases = {
        {"utf16", u"ab", TEXT_UTF16, std::string("a\0b\0", 4)},
        {"utf16 pair kept as units", u"\xD83D\xDE00", TEXT_UTF16, std::string("\x3D\xD8\x00\xDE", 4)},
        {"utf8", u"\xE9", TEXT_UTF8, "\xC3\xA9"},
        {"utf8 pair", u"a\xD83D\xDE00", TEXT_UTF8, "a\xF0\x9F\x98\x80"},
        {"utf8 broken pair stops", u"ab\xD83D" u"cd", TEXT_UTF8, "ab"},
        {"utf8 trailing high surrogate", u"x\xD83D", TEXT_UTF8, "x"},
        {"latin1", u"\xE9", 0, "\xE9"},
        {"latin1 drops units above 0xFF", u"a\x20AC" u"b", 5, "ab"},
        {"latin1 nothing left", u"\x20AC", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(file_create(0, name("f")), 0);
        EXPECT_EQ(file_write_string(0, c.text.c_str(), c.format), static_cast<int32_t>(c.bytes.size()));
        file_close(0);
        EXPECT_EQ(read_file("f"), c.bytes);
    }
}

TEST_F(Lines, WritingNothing) {
    ASSERT_NE(file_create(0, name("f")), 0);
    for (int32_t format : {TEXT_UTF8, TEXT_UTF16, 0}) {
        EXPECT_EQ(file_write_string(0, u"", format), 0);
        EXPECT_EQ(file_write_string(0, nullptr, format), 0);
    }
    // Channel 9 was never opened, so the write reports 0 bytes.
    EXPECT_EQ(file_write_string(9, u"abc", TEXT_UTF8), 0);
    file_close(0);
    EXPECT_EQ(read_file("f"), "");
}

TEST_F(Lines, LongTextsKeepEveryCharacter) {
    // Longer than the writer's pieces of 2^18 units, with a pair across the
    // first piece's end.
    std::u16string text;
    for (int i = 0; text.size() < 300000; i++) {
        text += (i % 3 == 0) ? u"\xD83D\xDE00" : (i % 3 == 1) ? u"\xE9x" : u"plain ";
    }
    // Setting units 2^18 - 1 and 2^18 to a high and a low surrogate makes one pair straddle the
    // end of the first 2^18-unit piece.
    text[(1 << 18) - 1] = 0xD83D;
    text[1 << 18] = 0xDE00;
    char* expected = to_utf8_alloc(text.c_str());
    ASSERT_NE(file_create(0, name("f")), 0);
    EXPECT_EQ(file_write_string(0, text.c_str(), TEXT_UTF8), static_cast<int32_t>(strlen(expected)));
    file_close(0);
    EXPECT_EQ(read_file("f"), expected);
    utf8_free(expected);

    // A broken pair deep inside: what comes before it is written, and counted.
    text[150001] = u'!';
    text[150000] = u'\xD800';
    ASSERT_NE(file_create(0, name("g")), 0);
    int32_t written = file_write_string(0, text.c_str(), TEXT_UTF8);
    EXPECT_EQ(written, wide_to_bytes(CODEPAGE_UTF8, 0, text.c_str(), 150000, nullptr, 0, 0, 0));
    file_close(0);
    EXPECT_EQ(read_file("g").size(), static_cast<size_t>(written));
}

}  // namespace
