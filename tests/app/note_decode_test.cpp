// How text.txt's bytes become the note's text, and how the text goes back
// to bytes: whatever the file held, no character it does hold is lost to
// mojibake, and nothing that is not UTF-8 is ever written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/note_decode.h"
#include "app/note_files.h"
#include "app/text_digest.h"

namespace {

TEST(NoteDecode, EachFileReadsAsWhatItHolds) {
    const struct {
        std::string bytes;
        std::u16string text;
        uint32_t changed;
        bool final_line_end;
    } cases[] = {
        // UTF-8 stays UTF-8, its mark too; line ends as LF, the last one kept aside.
        {"", u"", 0, false},
        {"caf\xC3\xA9\n", u"café", 0, true},
        {"\xEF\xBB\xBFmark", u"\uFEFFmark", 0, false},
        {"a\r\nb\r\n", u"a\nb", 0, true},
        {"a\rb\n\n", u"a\nb\n", 0, true},
        // One bad byte spoils nothing around it.
        {"ok utf8 \xC3\xA9 then bad \xC3\x28", u"ok utf8 é then bad Ã(", DECODED_NOT_UTF8, false},
        {"\xE9 \xF0\x9F\x98\x80\n", u"é \U0001F600", DECODED_NOT_UTF8, true},
        // Windows-1252 reads as before, line ends included.
        {"caf\xE9 \x93quoted\x94 \x80 5\r\n", u"café “quoted” € 5", DECODED_NOT_UTF8, true},
        {"\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D", DECODED_NOT_UTF8, false},  // undefined: C1
        // A sequence cut short, an encoded surrogate, an overlong form: byte by byte.
        {"\xE2\x82x\xF0\x9F\x98", u"â‚xðŸ˜", DECODED_NOT_UTF8, false},
        {"a\xED\xA0\x80", u"aí\u00A0€", DECODED_NOT_UTF8, false},
        {"\xC0\xAF", u"À¯", DECODED_NOT_UTF8, false},
        // A NUL ends a line, in UTF-8 or not.
        {std::string("a\0b\r\0\xC3\xA9", 7), u"a\nb\n\né", DECODED_NUL, false},
        {std::string("a\0", 2), u"a", DECODED_NUL, true},
        {std::string("\xE9\0x", 3), u"é\nx", DECODED_NOT_UTF8 | DECODED_NUL, false},
        // UTF-16 after its mark, either way round; the mark itself is gone.
        {std::string("\xFF\xFEh\0i\0\r\0\n\0\x3D\xD8\x00\xDE", 14), u"hi\n\U0001F600", DECODED_UTF16, false},
        {std::string("\xFE\xFF\0h\0\xE9\0\n", 8), u"hé", DECODED_UTF16, true},
        {std::string("\xFF\xFEh\0\0\0x\0", 8), u"h\nx", DECODED_UTF16, false},
        {"\xFF\xFE", u"", DECODED_UTF16, false},
        // Nothing the save could not write: lone surrogates and an odd last byte.
        {std::string("\xFF\xFEh\0i", 5), u"h\uFFFD", DECODED_UTF16, false},
        {std::string("\xFF\xFE\x00\xDC" "a\0" "\x00\xD8\x00\xD8\x00\xDC" "\x00\xD8", 14),
         u"\uFFFDa\uFFFD\U00010000\uFFFD", DECODED_UTF16, false},
        {std::string("\xFE\xFF\xD8", 3), u"\uFFFD", DECODED_UTF16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        DecodedText decoded = note_decode(c.bytes.data(), c.bytes.size());
        ASSERT_NE(decoded.text, nullptr);
        EXPECT_EQ(std::u16string(decoded.text, static_cast<size_t>(decoded.units)), c.text);
        EXPECT_EQ(decoded.text[decoded.units], 0);
        EXPECT_EQ(decoded.changed, c.changed);
        EXPECT_EQ(decoded.final_line_end, c.final_line_end);
        free(decoded.text);
    }
}

std::string written(const std::u16string& text) {
    std::string bytes;
    utf8_pieces(text.c_str(), [](const char* piece, size_t length, void* to) {
        static_cast<std::string*>(to)->append(piece, length);
        return true;
    }, &bytes);
    return bytes;
}

// A lone surrogate (from the editor or an old text) is written as U+FFFD,
// wherever the pieces are cut, and its digest is that of what is written.
TEST(NoteDecode, LoneSurrogatesAreWrittenAsReplacementCharacters) {
    const std::string a4095(4095, 'a');
    const struct {
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {u"a\xDC00z", "a\xEF\xBF\xBDz"},
        {u"\xD800", "\xEF\xBF\xBD"},
        {u"\xDBFF" "a", "\xEF\xBF\xBD" "a"},
        {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        // At the seam between two pieces: a pair stays whole, a lone half does not.
        {std::u16string(4095, u'a') + u"\xD800\xDC00", a4095 + "\xF0\x90\x80\x80"},
        {std::u16string(4096, u'a') + u"\xDC00", a4095 + "a\xEF\xBF\xBD"},
        {std::u16string(4095, u'a') + u"\xD800", a4095 + "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes.substr(c.bytes.size() > 8 ? c.bytes.size() - 8 : 0)));
        EXPECT_EQ(written(c.text), c.bytes);
        TextHasher hasher;
        hasher.add(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(text_digest(c.text.c_str()), hasher.digest());
    }
}

}  // namespace
