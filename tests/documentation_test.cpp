// The questions quoted in the manual page and in the README are the program's own, letter for
// letter and blank for blank.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/study.h"

namespace pagebin {
namespace {

std::vector<std::string> linesOf(const char* path) {
    std::ifstream file(path);
    EXPECT_TRUE(file) << "cannot read " << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// The lines from the one that is `heading` up to the next that starts with `nextHeading`.
std::vector<std::string> section(const std::vector<std::string>& lines, std::string_view heading,
                                 std::string_view nextHeading) {
    std::vector<std::string> inside;
    bool in = false;
    for (const std::string& line : lines) {
        if (in && line.starts_with(nextHeading)) break;
        if (in) inside.push_back(line);
        if (line == heading) in = true;
    }
    EXPECT_TRUE(in) << "no heading " << heading;
    return inside;
}

// The text a roff escape stands for; only those the page's questions may use are known.
std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        const char next = i + 1 < text.size() ? text[++i] : '\0';
        if (next == '-') {
            out += '-';
        } else if (next == 'e') {
            out += '\\';
        } else if (next == ' ') {
            out += ' ';
        } else if (next != '&') {
            ADD_FAILURE() << "unexpected escape \\" << next << " in " << text;
        }
    }
    return out;
}

// What the macro line ".B arguments" prints: its arguments joined by one blank each, as troff
// splits them (at runs of blanks, except inside double quotes, where "" is one quote).
std::string boldText(std::string_view arguments) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < arguments.size()) {
        if (arguments[i] == ' ') {
            ++i;
            continue;
        }
        std::string word;
        if (arguments[i] == '"') {
            for (++i; i < arguments.size(); ++i) {
                if (arguments[i] == '"' && (i + 1 == arguments.size() || arguments[i + 1] != '"')) break;
                if (arguments[i] == '"') ++i;
                word += arguments[i];
            }
            ++i;
        } else {
            while (i < arguments.size() && arguments[i] != ' ') word += arguments[i++];
        }
        words.push_back(unescaped(word));
    }
    std::string joined;
    for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;
    return joined;
}

// The questions as a reader sees them: without the blanks that begin the printed lines.
std::vector<std::string> questionsWithoutLeadingBlanks() {
    std::vector<std::string> texts;
    for (std::string_view question : Questions) texts.emplace_back(question.substr(question.find_first_not_of(' ')));
    return texts;
}

TEST(Documentation, ManualPageQuotesEveryQuestionAsPrinted) {
    // In the page's QUESTIONS section each question is the bold tag of a .TP paragraph.
    const std::vector<std::string> lines = section(linesOf(MANUAL_PAGE), ".SH QUESTIONS", ".SH ");
    std::vector<std::string> tags;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == ".TP") {
            ASSERT_TRUE(lines[i + 1].starts_with(".B ")) << lines[i + 1];
            tags.push_back(boldText(std::string_view(lines[i + 1]).substr(3)));
        }
    }
    EXPECT_EQ(tags, questionsWithoutLeadingBlanks());
}

TEST(Documentation, ReadmeTableQuotesEveryQuestionAsPrinted) {
    // The first column of the table under "## The questions", below its header.
    const std::vector<std::string> lines = section(linesOf(README_FILE), "## The questions", "## ");
    std::vector<std::string> cells;
    for (const std::string& line : lines) {
        if (!line.starts_with("| ")) continue;
        const std::size_t end = line.find(" |", 2);
        ASSERT_NE(end, std::string::npos) << line;
        cells.push_back(line.substr(2, end - 2));
    }
    ASSERT_FALSE(cells.empty());
    EXPECT_EQ(cells[0], "Question");
    cells.erase(cells.begin());
    EXPECT_EQ(cells, questionsWithoutLeadingBlanks());
}

TEST(Documentation, QuotedArgumentKeepsItsBlanks) {
    EXPECT_EQ(boldText("two  blanks"), "two blanks");
    EXPECT_EQ(boldText(R"("two  blanks")"), "two  blanks");
    EXPECT_EQ(boldText(R"("say ""K\-""" now)"), "say \"K-\" now");
}

}  // namespace
}  // namespace pagebin
