/*
 * Exercises signature matching, content normalisation and whole-file reading. The matching tests
 * parse signature lines, hand them to MatchFile with a name and raw bytes, and turn the returned
 * pointer back into a list index. The normaliser tests compare its output with fixed strings and
 * with a slow byte-by-byte model, feeding the same text whole and cut into blocks to show that the
 * state carried between Feed calls does not change the result. The last test checks what the
 * reader returns for a regular file and for paths it cannot read as one.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "engine/Normaliser.h"
#include "engine/ReferenceMatcher.h"
#include "tests/TestSupport.h"

namespace webward {
namespace {

using test::Gbk;

constexpr auto scan = TMatchVariant::scan;
constexpr auto protect = TMatchVariant::protect;

struct MatchCase {
    const char* what;
    std::vector<std::string> signatures;  // decoded lines, UTF-8 (converted to GBK)
    std::string name;
    std::string content;  // raw bytes
    TMatchVariant variant;
    // Lets scan try signatures without the risk word, and lets protect count its first match as a
    // threat whatever that signature says.
    bool lowRisk;
    // Affects scan only; protect applies content signatures whatever this holds.
    bool nameOnly;
    int expected;  // index of the deciding signature, -1 for clean
};

// Keeps the order of the lines, so an index into the result is also an index into
// MatchCase::signatures.
TSignatureList Signatures(const std::vector<std::string>& lines) {
    TSignatureList list;
    for (const std::string& line : lines) list.push_back(ParseSignature(Gbk(line)));
    return list;
}

TEST(MatchFile, DecidesAsTheRulesSay) {
    // The leading digit picks the text searched: 1 the name, 3 the upper-cased content, 4 its
    // normal form. In a two-part signature Part2 is sought from the last byte of the first Part1
    // hit onwards. For AB(*)BA, "BAB" has AB at 1, leaving only "B", so it fails; "ABA" has AB at
    // 0, leaving "BA", so it matches. Order matters in the lists: scan passes over signatures that
    // do not qualify, while protect stops at its first match even if that one is no threat.
    const MatchCase cases[] = {
        {"content is upper-cased before the search", {"3危险=EVAL REQUEST"}, "a.asp",
         "<% eVaL rEquest(\"x\") %>", scan, false, false, 0},
        {"two parts in order", {"3危险=ABC(*)DEF"}, "a", "xxabcyyDEF", scan, false, false, 0},
        {"two parts out of order", {"3危险=ABC(*)DEF"}, "a", "DEFxxABC", scan, false, false, -1},
        {"the parts share the last byte of Part1", {"3危险=EVAL(*)L("}, "a", "eval(", scan,
         false, false, 0},
        {"only the first Part1 counts", {"3危险=AB(*)BA"}, "a", "BAB", scan, false, false, -1},
        {"later Part1 bytes stay in the remainder", {"3危险=AB(*)BA"}, "a", "ABA", scan, false,
         false, 0},
        {"name signature tests the name", {"1危险=SHELL"}, "myshell.php", "", scan, false, false,
         0},
        {"name signature never tests the folder", {"1危险=SHELL"}, "x.php", "shell", scan, false,
         false, -1},
        {"scan skips a signature without the risk word", {"3可疑=EVAL", "3危险=EVAL"}, "a",
         "eval", scan, false, false, 1},
        {"scan with low risk tries every signature", {"3可疑=EVAL", "3危险=EVAL"}, "a", "eval",
         scan, true, false, 0},
        {"scan: first match in list order wins", {"3危险A=EV", "3危险B=EVAL"}, "a", "eval", scan,
         false, false, 0},
        {"scan: empty content skips content signatures only", {"3危险=X", "1危险=A"}, "a.php", "",
         scan, false, false, 1},
        {"scan name only: content signatures are not applied", {"3危险=EVAL", "1危险=SHELL"},
         "a.php", "eval", scan, false, true, -1},
        {"scan name only: name signatures still are", {"3危险=EVAL", "1危险=SHELL"}, "shell.php",
         "eval", scan, false, true, 1},
        {"empty Code never matches", {"3", "3危险=", "3危险=(*)X", "3危险=X(*)"}, "a", "(*)X",
         scan, true, false, -1},
        {"empty signature list", {}, "shell.php", "eval", scan, true, false, -1},
        {"protect: the first match decides, and it lacks the risk word",
         {"3危险=EVAL", "3危险文件=EVAL"}, "a", "eval", protect, false, false, -1},
        {"protect: low risk turns any match into a threat", {"3危险=EVAL", "3危险文件=EVAL"},
         "a", "eval", protect, true, false, 0},
        {"protect: a match by a dangerous-file signature", {"3可疑=NOPE", "3危险文件=EVAL"}, "a",
         "eval", protect, false, false, 1},
        {"protect: empty content ends the test at the first content signature",
         {"3危险文件=X", "1危险文件=SHELL"}, "shell.php", "", protect, false, false, -1},
        {"protect: name signatures before it are still tried", {"1危险文件=SHELL", "3危险文件=X"},
         "shell.php", "", protect, false, false, 0},
        {"protect ignores name only", {"3危险文件=EVAL"}, "a", "eval", protect, false, true, 0},
        {"kind 4: blanks and line breaks around punctuation", {"4危险=EVAL($_POST["}, "a.php",
         "<?php eval (\n  $_POST [1]);", scan, false, false, 0},
        {"kind 4: a block comment between the tokens", {"4危险=EVAL($_POST["}, "a.php",
         "eval/**/(/* x */$_POST[1]);", scan, false, false, 0},
        {"kind 4: blanks between words collapse to one", {"4危险=EXECUTE REQUEST(\"X\")"}, "a.asp",
         "<% execute   \t request ( \"x\" ) %>", scan, false, false, 0},
        {"kind 4: words that were apart stay apart", {"4危险=FILESMANUALLY"}, "a.php",
         "files  manually", scan, false, false, -1},
        {"kind 3 keeps its exact meaning", {"3危险=EVAL($_POST["}, "a.php", "eval ($_POST[",
         scan, false, false, -1},
        {"kind 4 two parts, in the normalised view", {"4危险=ASSERT(*)$_REQUEST"}, "a.php",
         "assert /* */ (  $_REQUEST", scan, false, false, 0},
        {"kind 4 is a content signature: name only skips it", {"4危险=EVAL("}, "eval(.php",
         "eval(", scan, false, true, -1},
        {"protect: empty content ends the test at a kind-4 signature too",
         {"4危险文件=X", "1危险文件=SHELL"}, "shell.php", "", protect, false, false, -1},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Must outlive the use of match, which points into this list.
        const TSignatureList signatures = Signatures(c.signatures);
        const TSignature* match =
            MatchFile(c.name, c.content, signatures, {c.variant, c.lowRisk, c.nameOnly});
        // Subtracting the start of the list is valid only because MatchFile returns an element of
        // the list itself, not a copy; null becomes -1.
        const int index = match ? static_cast<int>(match - signatures.data()) : -1;
        EXPECT_EQ(index, c.expected);
    }
}

TEST(MatchFile, FoldsLettersInsideDoubleByteCharactersOnBothSides) {
    // 0x81 0x61 is one GBK character whose second byte is the letter 'a'.
    const TSignatureList signatures{ParseSignature(Gbk("3危险=") + "\x81\x61")};
    // Folding works on bytes, not characters: the signature's 0x61 becomes 0x41, so this different
    // GBK character matches as well. The cost is accepted on both sides alike, while 0x62 folds to
    // 0x42 and stays distinct.
    EXPECT_NE(MatchFile("x", "\x81\x41", signatures, {}), nullptr);
    EXPECT_NE(MatchFile("x", "\x81\x61", signatures, {}), nullptr);
    EXPECT_EQ(MatchFile("x", "\x81\x62", signatures, {}), nullptr);
}

TEST(MatchFile, ZeroBytesTakePartInTheSearch) {
    // The explicit length keeps the zero byte; built from the bare literal, the string would end
    // after "a".
    const TSignatureList signatures{ParseSignature(Gbk("3危险=") + std::string("a\0b", 3))};
    EXPECT_NE(MatchFile("x", std::string("xA\0B", 4), signatures, {}), nullptr);
    EXPECT_EQ(MatchFile("x", "xAB", signatures, {}), nullptr);
}

TEST(NormaliseContent, RemovesBlanksAndCommentsWithoutJoiningWords) {
    const struct {
        std::string content, normal;
    } cases[] = {
        {"eval ( $_POST [", "EVAL($_POST["},
        {"eval/**/($_POST[", "EVAL($_POST["},
        {"files  manually", "FILES MANUALLY"},
        {"files/* a comment */manually", "FILES MANUALLY"},
        {"files\r\n\tmanually", "FILES MANUALLY"},
        {"  lead and trail \n", "LEAD AND TRAIL"},
        {"a/b /c", "A/B/C"},
        {"x / y", "X/Y"},
        {"end/", "END/"},
        {"/*/ still a comment */x", "X"},
        {"a /* never closed", "A"},
        {"glob($d.'/*');\neval ($_POST[1]);", "GLOB($D.'EVAL($_POST[1]);"},
        {"a /* two\nlines */ b", "A LINES*/B"},
        {"a*/b", "A*/B"},
        {"\xD6\xD0 \xCE\xC4 x", "\xD6\xD0 \xCE\xC4 X"},  // GBK text counts as words
        {std::string("a \0 b", 5), std::string("A\0B", 3)},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormaliseContent(c.content), c.normal) << c.content;
        EXPECT_TRUE(IsNormalForm(c.normal)) << c.normal;
    }
    // Each text breaks one rule: a blank beside punctuation here, lower-case letters below.
    EXPECT_FALSE(IsNormalForm("EVAL ("));
    EXPECT_FALSE(IsNormalForm("eval("));
}

// The normal form of `text` fed to a normaliser of `kind` in blocks cut at `cuts` (ascending).
std::string NormaliseInPieces(TNormaliserKind kind, std::string_view text, const std::vector<std::size_t>& cuts) {
    // Normal form is never longer than its text, as a space is written only for a gap of at least
    // one byte. Feed writes through a raw pointer, so the string must not be resized before Finish
    // is done.
    std::string pieces(text.size() + 4, '\0');
    TNormaliser normaliser(kind);
    char* end = pieces.data();
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        // Cuts must ascend and stay within the text, or the unsigned difference wraps. Equal cuts
        // are allowed and feed an empty block.
        end = normaliser.Feed(text.substr(from, cut - from), end);
        from = cut;
    }
    // With no cuts this feeds the whole text in one call.
    end = normaliser.Feed(text.substr(from), end);
    // Output is complete only after this call: a slash ending the last block cannot be settled by
    // Feed, since a star might follow.
    end = normaliser.Finish(end);
    pieces.resize(static_cast<std::size_t>(end - pieces.data()));
    return pieces;
}

std::string NormaliseInTwo(std::string_view text, std::size_t cut) {
    return NormaliseInPieces(BestNormaliser(), text, {cut});
}

TEST(NormaliseContent, GivesTheSameViewWhateverTheBlocks) {
    const std::string content = "<?php /* x */ eval ( $_POST [ 'a' ] ) ; // y\n echo  1 / 2 ;/**/";
    const std::string whole = NormaliseContent(content);
    // Both ends are included, so the first or the last block may be empty.
    for (std::size_t cut = 0; cut <= content.size(); ++cut) {
        EXPECT_EQ(NormaliseInTwo(content, cut), whole) << cut;
    }
}

// The normal form as its definition reads, one byte at a time over the whole text.
std::string ModelNormalForm(std::string_view text) {
    // Takes an unsigned char because std::isalnum is undefined for negative values other than EOF.
    auto word = [](unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; };
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::string out;
    // Starting with lastWord false drops leading blanks; a trailing gap vanishes because a space
    // is written only once the next word byte arrives.
    bool gap = false, lastWord = false;
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, 2) == "/*") {
            std::size_t j = i + 2;
            while (j < text.size() && text[j] != '\n' && !(text[j] == '/' && j >= i + 3 && text[j - 1] == '*')) ++j;
            // Steps over the closing slash or line break. For an unclosed comment i ends one past
            // the size, which simply stops the loop.
            i = j + 1;
            gap = true;
        } else if (blank(text[i])) {
            ++i;
            gap = true;
        } else {
            const auto c = static_cast<unsigned char>(text[i++]);
            if (gap && word(c) && lastWord) out += ' ';
            gap = false;
            lastWord = word(c);
            out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
        }
    }
    return out;
}

// Every kind this processor runs, held to the plain reading: random texts of every length up to
// several vector blocks, fed whole and in three pieces cut anywhere.
TEST(NormaliseContent, EveryKindAgreesWithThePlainReadingOnLongAndRandomTexts) {
    // Long runs of one byte (blanks too) take the bulk paths; short ones the byte path.
    std::mt19937 random(20261214);
    // The zero byte is appended separately because a literal would end at it. The slash appears
    // twice, making comment marks more frequent.
    const std::string alphabet = std::string("aZ_9(\x81\xFE *//\t\n\r\v.") + std::string(1, '\0');
    const std::vector<TNormaliserKind> kinds = SupportedNormalisers();
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // A target, not a limit: the last round may add up to 40 bytes, so texts reach 438.
        const std::size_t length = random() % 400;
        while (text.size() < length) {
            const std::size_t run = random() % 4 == 0 ? random() % 40 : 1;
            text.append(run, alphabet[random() % alphabet.size()]);
            text += alphabet[random() % alphabet.size()];
        }
        const std::string expected = ModelNormalForm(text);
        ASSERT_EQ(NormaliseContent(text), expected) << text;
        // The empty check avoids a modulo by zero.
        std::vector<std::size_t> cuts{text.empty() ? 0 : random() % text.size(),
                                      text.empty() ? 0 : random() % text.size()};
        // NormaliseInPieces needs ascending cuts.
        std::sort(cuts.begin(), cuts.end());
        for (const TNormaliserKind kind : kinds) {
            ASSERT_EQ(NormaliseInPieces(kind, text, {}), expected) << NormaliserName(kind) << " " << text;
            ASSERT_EQ(NormaliseInPieces(kind, text, cuts), expected)
                << NormaliserName(kind) << " " << cuts[0] << "," << cuts[1] << " " << text;
        }
    }
}

// What the vector kinds carry from one 64-byte block to the next: a comment opened, closed or
// running on, a held-back slash, and a gap, each placed on every byte around the block ends.
TEST(NormaliseContent, EveryKindCarriesItsStateAcrossBlockEnds) {
    const std::string pieces[] = {"/*", "*/", "/**/", "/*\n", " \t ", "/ ", "a/", "/", "*", "\xB2\xE2 x"};
    const std::string filler = "word(x) = y . z";
    for (const std::string& piece : pieces) {
        // Moves the piece across the block ends at 64, 128 and 192.
        for (std::size_t at = 40; at < 200; ++at) {
            std::string text;
            while (text.size() < at) text += filler;
            text.resize(at);
            // The 70 blanks exceed one block, so they always cross a block end and at some
            // positions fill a block entirely. The second piece then meets the block ends at other
            // offsets.
            text += piece + "q1" + std::string(70, ' ') + "end" + piece + filler + filler + filler;
            const std::string expected = ModelNormalForm(text);
            for (const TNormaliserKind kind : SupportedNormalisers()) {
                ASSERT_EQ(NormaliseInPieces(kind, text, {}), expected) << NormaliserName(kind) << " " << text;
                // Cutting at the piece makes it open a fresh Feed call, so its distance from the
                // start of the input block differs from the whole-text run.
                ASSERT_EQ(NormaliseInPieces(kind, text, {at}), expected) << NormaliserName(kind) << " " << text;
            }
        }
    }
}

TEST(ReadWholeFile, GivesTheEmptyTextOnAnyFailure) {
    test::TempDir dir;
    test::WriteFile(dir / "a.php", std::string("<?php\0eval", 10));
    // No writer ever opens this pipe, so a reader using a plain blocking open would hang here
    // instead of failing.
    mkfifo((dir / "fifo.php").c_str(), 0644);
    EXPECT_EQ(ReadWholeFile(dir / "a.php"), std::string("<?php\0eval", 10));
    EXPECT_EQ(ReadWholeFile(dir / "fifo.php"), "");
    EXPECT_EQ(ReadWholeFile(dir / "gone.php"), "");
    EXPECT_EQ(ReadWholeFile(dir.Path()), "");
}

}  // namespace
}  // namespace webward
