// The Registry Editor's export form: what a repair saves before it deletes, and reads back for
// its Undo.
#include "registry/reg_file.hpp"

#include <gtest/gtest.h>

#include "registry/value_text.hpp"

namespace klarix::registry {
namespace {
namespace reg = platform::registry;

// Registry text as it is stored: UTF-16LE followed by a two-byte NUL. "x" becomes 78 00 00 00.
std::vector<std::uint8_t> text_data(std::string_view text) {
    auto data = utf8_to_utf16le(text);
    data.insert(data.end(), {0, 0});
    return data;
}

// The file's text, without the byte order mark.
std::string text_of(const std::string& bytes) {
    // The two bytes checked here are the ones skipped below. A failed check is recorded and the
    // function goes on, since a fatal assertion cannot be used in a function that returns a value.
    EXPECT_TRUE(bytes.starts_with("\xFF\xFE"));
    return utf16le_to_utf8(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2, bytes.size() - 2));
}

const std::string run_key = R"(HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run)";

// Each value is written alone under one key and the full file is compared. An empty name is
// written as @, quotes and backslashes are escaped, and a dword is printed as a number: the bytes
// 0a 00 00 80 are little-endian and give 8000000a. Other data becomes hex with the type number in
// parentheses, except binary, which has none. A dword of two bytes cannot be printed as a number
// and falls back to hex(4).
TEST(RegFile, WritesTheRegistryEditorsForm) {
    struct Case {
        reg::Value value;
        std::string line;
    } cases[] = {
        {{"Updater", reg::type::sz, text_data(R"("C:\Program Files\Up\up.exe" /q)")},
         R"("Updater"="\"C:\\Program Files\\Up\\up.exe\" /q")"},
        {{"", reg::type::sz, text_data("C:\\d.exe")}, R"(@="C:\\d.exe")"},
        {{"Ünï", reg::type::sz, text_data("日本")}, "\"Ünï\"=\"日本\""},
        {{"Count", reg::type::dword, {0x0a, 0, 0, 0x80}}, R"("Count"=dword:8000000a)"},
        {{"Bytes", reg::type::binary, {0, 0xff, 0x10}}, R"("Bytes"=hex:00,ff,10)"},
        {{"Env", reg::type::expand_sz, text_data("%A%")},
         R"("Env"=hex(2):25,00,41,00,25,00,00,00)"},
        // Text that a quoted string would not give back exactly: no NUL at its end, a line break.
        {{"Open", reg::type::sz, {'a', 0}}, R"("Open"=hex(1):61,00)"},
        {{"Lines", reg::type::sz, text_data("a\nb")}, R"("Lines"=hex(1):61,00,0a,00,62,00,00,00)"},
        {{"Q", reg::type::qword, {1, 0, 0, 0, 0, 0, 0, 0}},
         R"("Q"=hex(b):01,00,00,00,00,00,00,00)"},
        {{"Short", reg::type::dword, {1, 0}}, R"("Short"=hex(4):01,00)"},
    };
    for (const auto& c : cases) {
        RegFileKey key{run_key, {c.value}};
        EXPECT_EQ(text_of(reg_file_bytes(std::span(&key, 1))),
                  "Windows Registry Editor Version 5.00\r\n\r\n[" + run_key + "]\r\n" + c.line +
                      "\r\n\r\n");
    }
}

// On one line this value would take 190 characters: 11 for the name and "hex:", then 60 pairs of
// digits with 59 commas. It has to be split to stay within 80.
TEST(RegFile, LongDataIsWrappedAsTheRegistryEditorDoes) {
    RegFileKey key{run_key, {{"Long", reg::type::binary, std::vector<std::uint8_t>(60, 0xab)}}};
    std::string text = text_of(reg_file_bytes(std::span(&key, 1)));
    auto start = text.find("\"Long\"=hex:");
    ASSERT_NE(start, text.npos);
    std::string data = text.substr(start);
    std::size_t lines = 0;
    // Walks the lines by their CRLF, which is not counted in the length. The empty line that
    // closes the section ends the walk.
    for (std::size_t pos = 0, end; (end = data.find("\r\n", pos)) != data.npos; pos = end + 2) {
        std::string line = data.substr(pos, end - pos);
        if (line.empty()) break;
        ++lines;
        EXPECT_LE(line.size(), 80u) << line;
        if (lines > 1) {
            EXPECT_TRUE(line.starts_with("  ")) << line;
        }
    }
    // Had the data stayed on one line, the indentation check above would never have run.
    EXPECT_GT(lines, 1u);
}

// An Undo has to restore the same bytes, so writing and parsing must cancel out even for data that
// is not well formed: text of three bytes, empty binary data, a type number with no name. The
// multi_sz text is built with an explicit length of 4, because its inner NUL would otherwise end
// the string after "a".
TEST(RegFile, ReadsBackEveryValueExactly) {
    std::vector<RegFileKey> keys{
        {run_key,
         {{"Updater", reg::type::sz, text_data(R"("C:\Program Files\Up\up.exe" /q)")},
          {"", reg::type::sz, text_data("x")},
          {"Quote \" and \\", reg::type::expand_sz, text_data("%TEMP%\\x.exe")},
          {"Count", reg::type::dword, {1, 2, 3, 4}},
          {"Empty", reg::type::binary, {}},
          {"Long", reg::type::binary, std::vector<std::uint8_t>(300, 7)},
          {"Open", reg::type::sz, {'a', 0, 0xff}},
          {"Multi", reg::type::multi_sz, text_data(std::string("a\0b\0", 4))},
          {"Odd type", 0x1234, {9}}}},
        {R"(HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\App Paths\a b.exe)",
         {{"", reg::type::sz, text_data("C:\\a b\\a b.exe")},
          {"Path", reg::type::sz, text_data("C:\\a b")}}},
    };
    // Equality covers both keys with the order, names, types and bytes of their values.
    EXPECT_EQ(parse_reg_file(reg_file_bytes(keys)), keys);
}

TEST(RegFile, RefusesWhatIsNotThatForm) {
    // Gives the text its byte order mark and UTF-16 form, so a refusal below is due to the content
    // and not to the encoding.
    auto file = [](const std::string& text) {
        std::string bytes = "\xFF\xFE";
        auto wide = utf8_to_utf16le(text);
        bytes.append(wide.begin(), wide.end());
        return bytes;
    };
    const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n[" + run_key + "]\r\n";
    // The same head with a correct line is accepted, which shows that the head is not what makes
    // the cases below fail.
    EXPECT_TRUE(parse_reg_file(file(head + "\"A\"=\"x\"\r\n")));
    // One bad line refuses the whole file instead of being skipped. A dword needs eight digits, so
    // one digit and ten digits both fail. Hex bytes need two digits each and no comma at the end,
    // and a backslash before x is not an accepted escape.
    for (const std::string& bad : std::vector<std::string>{
             head + "\"A\"=-\r\n",  // deletes a value
             "Windows Registry Editor Version 5.00\r\n\r\n[-" + run_key + "]\r\n",  // a key
             "REGEDIT4\r\n\r\n[" + run_key + "]\r\n\"A\"=\"x\"\r\n",
             "Windows Registry Editor Version 5.00\r\n\"A\"=\"x\"\r\n",  // no section
             head + "\"A\"=\"x\r\n", head + "\"A\"=\"x\"y\r\n", head + "A=\"x\"\r\n",
             head + "\"A\"=dword:1\r\n", head + "\"A\"=dword:1234567890\r\n",
             head + "\"A\"=hex:1,2\r\n", head + "\"A\"=hex:zz\r\n", head + "\"A\"=hex:01,\r\n",
             head + "\"A\"=hex(q):01\r\n", head + "\"A\"=\"a\\x\"\r\n", head + "junk\r\n"})
        EXPECT_FALSE(parse_reg_file(file(bad))) << bad;
    // Not UTF-16 with its byte order mark.
    EXPECT_FALSE(parse_reg_file(head + "\"A\"=\"x\"\r\n"));
    // Empty input is a refusal, not a file with no keys.
    EXPECT_FALSE(parse_reg_file(""));
}

}  // namespace
}  // namespace klarix::registry
