// Folding (Analyser.h): the pure functions of LanguageRules.h evaluated on constant text, within
// the analyser's bounds on decoded bytes.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/Analyser.h"
#include "analysis/Decoders.h"
#include "platform/Compression.h"
#include "platform/GbkText.h"

namespace webward::analysis::detail {

// Returns the value a call gives when run on constant text. Each case of the switch does one of
// two things: it sets text, which the end of the method turns into a constant through known, or it
// returns a value of its own. A case that breaks without text reaches the last block, which
// carries the subject's taint and trail on. receiver is null for a plain function call, and
// ruleArg is the position of the subject in the argument list for replacements and splits.
TValue TAnalyser::Fold(TAction action, const std::vector<TValue>& args, const TValue* receiver, std::uint32_t line,
                       int ruleArg) {
    // The subject: the first argument, or the receiver of a string method ("s".replace(...));
    // a decoder object's method decodes its argument.
    const bool method = receiver != nullptr;
    // These actions work on the text before the dot. For the other actions a receiver is the
    // subject only when the call has no arguments.
    const bool onReceiver = action == TAction::FoldReplace || action == TAction::FoldReplaceNoCase ||
                            action == TAction::FoldSubstring || action == TAction::FoldSubstringLen ||
                            action == TAction::FoldLower || action == TAction::FoldUpper || action == TAction::FoldTrim ||
                            action == TAction::FoldReverse || action == TAction::FoldConcat;
    const TValue* subject = method && (onReceiver || args.empty()) ? receiver : Arg(args, 0);
    const bool ereg = action == TAction::FoldEreg || action == TAction::FoldEregNoCase;
    // With ruleArg 2 the order is search, replacement, text, as in str_replace. Otherwise the text
    // comes first and the search and replacement follow it. The choice of from and to further down
    // must match this one.
    if ((action == TAction::FoldReplace || action == TAction::FoldReplaceNoCase || ereg) && !method && ruleArg == 2) {
        subject = Arg(args, 2);
    }
    // pack takes its format first, so the data is the second argument.
    if (action == TAction::FoldPack) subject = Arg(args, 1);
    if (action == TAction::FoldSplit && !method) subject = Arg(args, ruleArg);  // explode(delimiter, text)
    // For String.fromCharCode(72, 105) the receiver is only a class name: no text, no object, no
    // taint. The first argument then becomes the subject, so its trail and its Decoded mark reach
    // the result instead of those of the class.
    if ((action == TAction::FoldConcat || action == TAction::FoldChr) && method && receiver->Text == std::nullopt && !args.empty() &&
        receiver->Object.empty() && !receiver->Tainted()) {
        subject = &args[0];
    }
    // Stays empty unless the end of the method is reached without a text.
    TValue out;
    // Turns folded text into a constant that inherits the subject's trail and its Decoded mark, so
    // text once decoded stays marked through later folds. It captures subject by reference, so a
    // case that changes subject must do so before this runs.
    const auto known = [&](std::string text, bool decoder) {
        // Both bounds are tested before the total grows, so a refused text uses up none of the
        // allowance. decodedTotal_ is a member and adds up over calls, which bounds a script that
        // folds many small texts as well as one large one. A refusal gives an empty value, not the
        // input.
        if (text.size() > kMaxDecodedText || decodedTotal_ + text.size() > kMaxDecodedTotal) return TValue{};
        decodedTotal_ += text.size();
        TValue value = Constant(std::move(text));
        value.Folded = true;
        value.Decoded = decoder || (subject && subject->Decoded);
        value.Trail = subject ? subject->Trail : TTrail{};
        // Results under four bytes add no step to the trail, which keeps it readable when a script
        // decodes piece by piece.
        if (decoder && value.Text->size() >= 4 && subject) {
            value.Trail = AddStep(value.Trail, line, "decoded to " + Quoted(*value.Text));
        }
        return value;
    };
    std::optional<std::string> text;
    bool decoder = false;
    // Null when there is no subject or its text is not known, so each case tests s before it
    // folds. It points into the subject's own text and is not updated if a case picks another
    // subject later.
    const std::string* s = subject && subject->Text ? &*subject->Text : nullptr;
    // Gives nothing both for an argument that is absent and for one that is not a known number.
    const auto number = [&](int index) { const TValue* a = Arg(args, index); return a ? NumberOf(*a) : std::nullopt; };
    switch (action) {
        // The if governs only the first statement: decoder is set even when the text is unknown,
        // so the end of the method can mark the result as decoded. The other decoder cases rely on
        // the same layout.
        case TAction::FoldBase64: if (s) text = DecodeBase64(*s); decoder = true; break;
        case TAction::FoldHex: if (s) text = DecodeHex(*s); decoder = true; break;
        case TAction::FoldPack: if (s) text = DecodeHex(*s); decoder = true; break;
        case TAction::FoldUrl: if (s) text = DecodeUrl(*s, true); decoder = true; break;
        case TAction::FoldRawUrl: if (s) text = DecodeUrl(*s, false); decoder = true; break;
        case TAction::FoldRot13: if (s) text = Rot13(*s); decoder = true; break;
        case TAction::FoldReverse: if (s) text = Reversed(*s); decoder = true; break;
        // gzinflate, gzuncompress and gzdecode give what a stream cut short holds, as PHP does.
        case TAction::FoldInflate: if (s) text = Inflate(*s, TCompression::Raw, kMaxDecodedText, TInflateEnd::AnyOutput); decoder = true; break;
        // kMaxDecodedText is passed in as well, so a small stream that expands hugely is bounded
        // while it inflates and not only once known sees the result.
        case TAction::FoldUncompress: if (s) text = Inflate(*s, TCompression::Zlib, kMaxDecodedText, TInflateEnd::AnyOutput); decoder = true; break;
        case TAction::FoldGzdecode: if (s) text = Inflate(*s, TCompression::Gzip, kMaxDecodedText, TInflateEnd::AnyOutput); decoder = true; break;
        // From here the simple text changes leave decoder false: they keep the mark the subject
        // already has but do not set it.
        case TAction::FoldStripSlashes: if (s) text = StripSlashes(*s); break;
        case TAction::FoldHtml: if (s) text = DecodeHtmlEntities(*s); break;
        case TAction::FoldLower: if (s) text = LowerText(*s); break;
        case TAction::FoldUpper: if (s) text = UpperCase(*s); break;
        case TAction::FoldUcfirst:
            if (s) {
                text = *s;
                // Only an ASCII lower case letter changes, 'a' (97) to 'A' (65). Other bytes, such
                // as the first byte of a multibyte character, stay as they are.
                if (!text->empty() && (*text)[0] >= 'a' && (*text)[0] <= 'z') (*text)[0] = static_cast<char>((*text)[0] - 32);
            }
            break;
        case TAction::FoldTrim:
            // A further argument would name the characters to strip, and such a call is not
            // folded. A method has its text in the receiver, so there even one argument is too
            // many.
            if (s && (method ? args.empty() : args.size() <= 1)) {
                std::string_view t = *s;
                while (!t.empty() && (IsBlank(static_cast<unsigned char>(t.front())) || t.front() == '\n' || t.front() == '\0')) t.remove_prefix(1);
                while (!t.empty() && (IsBlank(static_cast<unsigned char>(t.back())) || t.back() == '\n' || t.back() == '\0')) t.remove_suffix(1);
                text = std::string(t);
            }
            break;
        case TAction::FoldChr: {
            // Every argument is a character code (String.fromCharCode takes several).
            std::string chars;
            // No arguments means nothing to spell, and the case breaks instead of giving an empty
            // constant.
            bool all = !args.empty();
            for (const TValue& arg : args) {
                const auto code = NumberOf(arg);
                if (!code) {
                    all = false;
                    break;
                }
                // A code below 256 becomes one raw byte, so 65 gives "A" and 200 the single byte
                // 0xC8. Larger codes are written as UTF-8, and the clamp keeps negative or
                // oversized ones within the Unicode range before the cast.
                if (*code >= 0 && *code < 256) chars += static_cast<char>(*code);
                else AppendUtf8(chars, static_cast<std::uint32_t>(std::clamp<long long>(*code, 0, 0x10FFFF)));
            }
            if (all) {
                TValue value = known(std::move(chars), false);
                value.Decoded = true;  // text spelt as numbers hides it
                return value;
            }
            break;
        }
        case TAction::FoldReplace:
        case TAction::FoldReplaceNoCase:
        case TAction::FoldEreg:
        case TAction::FoldEregNoCase: {
            const bool noCase = action == TAction::FoldReplaceNoCase || action == TAction::FoldEregNoCase;
            const TValue *from, *to;
            // The method form has its text in the receiver, so the search and replacement are the
            // first two arguments.
            if (method) from = Arg(args, 0), to = Arg(args, 1);
            else if (ruleArg == 2) from = Arg(args, 0), to = Arg(args, 1);
            else from = Arg(args, 1), to = Arg(args, 2);
            // A pattern with no operator of a regular expression is the text it matches.
            if (ereg && (!from || !from->Text || from->Text->empty() ||
                         from->Text->find_first_of(".[]()*+?{}|^$\\") != std::string::npos)) {
                break;
            }
            if (s && from && to && from->Text && to->Text) text = ReplaceAll(*s, *from->Text, *to->Text, noCase);
            else if (s && from && to && from->List && to->Text) {
                // A list of searches shares one replacement and is applied in order, each on the
                // result of the one before: "x" and "y" replaced by nothing turn "axbyc" into
                // "abyc" and then "abc". One failed replacement drops the whole fold, so no
                // half-replaced text is taken as known.
                std::string current = *s;
                bool ok = true;
                for (const std::string& f : *from->List) {
                    const auto replaced = ReplaceAll(current, f, *to->Text, noCase);
                    if (!replaced) { ok = false; break; }
                    current = *replaced;
                }
                if (ok) text = current;
            }
            break;
        }
        case TAction::FoldTranslate: {
            // strtr with a list of pairs is left to run time.
            const TValue *from = Arg(args, 1), *to = Arg(args, 2);
            if (!s || !from || !to || !from->Text || !to->Text || args.size() != 3) break;
            // The table starts as the identity, so bytes not listed pass through. It is complete
            // before any byte is translated, so no byte is replaced twice: "ab" with from "ab" and
            // to "ba" gives "ba".
            std::array<unsigned char, 256> map{};
            for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<unsigned char>(i);
            // Surplus characters of the longer text are ignored, and when a character is listed
            // twice the later pair wins.
            for (std::size_t i = 0; i < std::min(from->Text->size(), to->Text->size()); ++i) {
                map[static_cast<unsigned char>((*from->Text)[i])] = static_cast<unsigned char>((*to->Text)[i]);
            }
            std::string out = *s;
            for (char& c : out) c = static_cast<char>(map[static_cast<unsigned char>(c)]);
            text = std::move(out);
            decoder = true;
            break;
        }
        case TAction::FoldSubstr: {
            // The offset is argument 1 after the text, or argument 0 when the receiver is the
            // text.
            const int first = method ? 0 : 1;
            if (const auto start = number(first); s && start) text = PhpSubstr(*s, *start, number(first + 1));
            break;
        }
        case TAction::FoldMid:
        case TAction::FoldSubstring:
        case TAction::FoldSubstringLen:
        case TAction::FoldLeft:
        case TAction::FoldRight: {
            // These five differ only in how they get start and length. The inner switch works
            // those out, and the shared code after it checks and cuts. A break inside the inner
            // switch leaves only that switch, so a missing first number has to be tested again
            // below.
            if (!s) break;
            const long long size = static_cast<long long>(s->size());
            const int first = method ? 0 : 1;
            const auto a = number(first), b = number(first + 1);
            long long start = 0, length = size;
            switch (action) {
                case TAction::FoldMid:
                    if (!a) break;
                    // Mid counts from 1: Mid("hello", 2, 3) gives start 1 and length 3, so "ell".
                    start = *a - 1;
                    length = b ? *b : size;
                    break;
                case TAction::FoldSubstring:
                    if (!a) break;
                    start = *a;
                    // The second number is an end position here, not a length:
                    // "hello".substring(1, 3) gives length 2, so "el".
                    length = b ? *b - *a : size;
                    break;
                case TAction::FoldSubstringLen:
                    if (!a) break;
                    start = *a;
                    length = b ? *b : size;
                    break;
                case TAction::FoldLeft:
                    if (!a) break;
                    length = *a;
                    break;
                default:
                    if (!a) break;
                    // Right("hello", 2) starts at 5 - 2 = 3 and gives "lo". Asking for more than
                    // there is starts at 0 and gives the whole text.
                    start = std::max(0LL, size - *a);
                    break;
            }
            // A negative start or length is not folded, and the value goes on as unknown text.
            if ((action != TAction::FoldRight && action != TAction::FoldLeft && !a) || start < 0 || length < 0) break;
            if (action == TAction::FoldLeft && !a) break;
            if (action == TAction::FoldRight && !a) break;
            // substr throws when the start lies past the end, so such a start is moved to the end
            // and gives an empty text.
            if (start > size) start = size;
            text = s->substr(static_cast<std::size_t>(start), static_cast<std::size_t>(std::min(length, size - start)));
            break;
        }
        case TAction::FoldImplode: {
            const TValue* glue = Arg(args, 0);
            const TValue* list = Arg(args, 1);
            // implode accepts a list alone, glue then list, or list then glue. These two lines
            // bring all three to glue and list, with glue null when there is none.
            if (glue && glue->List && !list) list = glue, glue = nullptr;
            else if (glue && glue->List && list && list->Text) std::swap(glue, list);
            if (list && list->List && (!glue || glue->Text)) {
                std::string joined;
                for (std::size_t i = 0; i < list->List->size(); ++i) {
                    if (i > 0 && glue) joined += *glue->Text;
                    joined += (*list->List)[i];
                    // Stops soon after the limit is passed. The text is then too long, and known
                    // refuses it instead of returning a cut one.
                    if (joined.size() > kMaxDecodedText) break;
                }
                // The result takes its trail and Decoded mark from the list, not from the glue
                // that was the first argument.
                subject = list;
                text = std::move(joined);
            } else if (list && list->Tainted()) {
                // The pieces are not known but carry input, so the end of the method passes the
                // list's taint on.
                subject = list;
            }
            break;
        }
        case TAction::FoldPosition:
        case TAction::FoldPositionNoCase: {
            // A number, never the input: known text gives where the needle stands, the rest nothing.
            const TValue* needle = Arg(args, 1);
            const long long from = number(2).value_or(0);
            if (!s || !needle || !needle->Text || needle->Text->empty() || from < 0) return TValue{};
            const auto start = static_cast<std::size_t>(from);
            const std::size_t at = action == TAction::FoldPositionNoCase ? FindNoCase(*s, *needle->Text, start) : s->find(*needle->Text, start);
            // Not found is an empty constant, since PHP's false reads as empty text. It stays
            // distinct from position 0, which gives "0".
            if (at == std::string::npos) return Constant("");
            TValue position = Constant(std::to_string(at));
            position.Numeric = true;
            position.Folded = true;
            return position;
        }
        case TAction::FoldArray: {
            TValue list;
            auto texts = std::make_shared<std::vector<std::string>>();
            bool known = true;
            for (const TValue& arg : args) {
                // One unknown element, or one beyond kMaxList, makes the whole list unknown: a
                // partial list would give wrong elements when indexed.
                if (arg.Text && texts->size() < kMaxList) texts->push_back(*arg.Text);
                else known = false;
                if (arg.Tainted()) list = Union(list, arg);
            }
            // The union may have brought along the text of one element, which must not be read as
            // the text of the array.
            list.Text.reset();
            if (known) list.List = std::move(texts);
            list.Folded = true;
            return list;
        }
        case TAction::FoldSplit:
        case TAction::FoldChunks: {
            // A known text cut into a known list, which an index then reads back.
            const TValue* whole = Arg(args, action == TAction::FoldSplit ? ruleArg : 0);
            // An unknown text leaves the switch, so its taint is carried on at the end.
            if (!whole || !whole->Text || whole->Text->size() > kMaxDecodedText) break;
            auto list = std::make_shared<std::vector<std::string>>();
            std::string_view rest = *whole->Text;
            if (action == TAction::FoldChunks) {
                // The chunk size defaults to 1, as in str_split. A size below 1 would never
                // shorten the rest properly, so it is refused first.
                const auto size = number(1).value_or(1);
                if (size < 1) break;
                while (!rest.empty() && list->size() < kMaxList) {
                    // The last chunk may be shorter: "abcde" in twos gives "ab", "cd" and "e".
                    const std::size_t take = std::min(rest.size(), static_cast<std::size_t>(size));
                    list->emplace_back(rest.substr(0, take));
                    rest.remove_prefix(take);
                }
            } else {
                const TValue* delimiter = Arg(args, ruleArg == 0 ? 1 : 0);
                // A missing delimiter means a space where the text comes first. An unknown one
                // gives an empty text here, which the next line refuses, since searching for an
                // empty delimiter would match without moving on.
                const std::string by = delimiter && delimiter->Text ? *delimiter->Text : ruleArg == 0 && !delimiter ? " " : "";
                if (by.empty()) break;
                for (;;) {
                    const std::size_t at = rest.find(by);
                    // Once only one place is left in the list, the rest goes in uncut, so no text
                    // is lost at the limit. Empty pieces are kept: "a,,b" gives "a", "" and "b".
                    if (list->size() + 1 >= kMaxList || at == std::string_view::npos) {
                        list->emplace_back(rest);
                        break;
                    }
                    list->emplace_back(rest.substr(0, at));
                    rest.remove_prefix(at + by.size());
                }
            }
            return FoldedList(std::move(list), *whole);
        }
        case TAction::FoldFormat: {
            // The format's text around the arguments makes them part of the result.
            const TValue* format = Arg(args, 0);
            // vsprintf(format, list): the list's elements are the arguments.
            std::vector<std::string> values;
            // Folding needs the format and every argument as known text. One unknown argument
            // leads to the merge below.
            bool all = format && format->Text;
            if (args.size() == 2 && args[1].List && !args[1].Tainted()) {
                values = *args[1].List;
            } else {
                for (std::size_t i = 1; i < args.size(); ++i) {
                    if (args[i].Text) values.push_back(*args[i].Text);
                    else all = false;
                }
            }
            if (all) {
                std::string formatted;
                std::size_t next = 0;
                const std::string& f = *format->Text;
                for (std::size_t i = 0; i < f.size(); ++i) {
                    // A percent sign at the very end starts no conversion and is copied as it is.
                    if (f[i] != '%' || i + 1 >= f.size()) {
                        formatted += f[i];
                        continue;
                    }
                    if (f[i + 1] == '%') {
                        formatted += '%';
                        ++i;
                        continue;
                    }
                    // Skips whatever stands between the percent sign and the conversion letter. If
                    // no letter follows, j reaches the end and the loop finishes there.
                    std::size_t j = i + 1;
                    while (j < f.size() && !IsAsciiLetter(static_cast<unsigned char>(f[j]))) ++j;
                    // A conversion with no value left adds nothing.
                    if (next < values.size()) {
                        // "%c" writes the character of a code, the other conversions the value.
                        const std::optional<long long> code = j < f.size() && f[j] == 'c' ? NumberText(values[next]) : std::nullopt;
                        // Only the low byte of a code is kept: 321 & 0xFF is 65, so "%c" writes
                        // "A".
                        formatted += code ? std::string(1, static_cast<char>(*code & 0xFF)) : values[next];
                        ++next;
                    }
                    i = j;
                }
                return known(std::move(formatted), false);
            }
            TValue merged;
            for (std::size_t i = 1; i < args.size(); ++i) {
                // The first tainted argument is taken whole, and later ones are joined to it.
                // Arguments without taint add nothing.
                if (args[i].Tainted()) merged = merged.Tainted() ? Union(merged, args[i]) : args[i];
            }
            // The result is a new string, so it keeps neither a known text nor the object one
            // argument may have been.
            merged.Text.reset();
            merged.Object.clear();
            // Only the format "%s" alone hands its argument over whole. With other formats, or an
            // unknown one, the input is at most part of the result, so its taint is held down to
            // Partial.
            if (merged.Tainted() && !(format && format->Text && *format->Text == "%s")) merged.Taint = std::min(merged.Taint, TTaint::Partial);
            return merged;
        }
        case TAction::FoldRepeat: {
            const std::optional<long long> times = number(1);
            if (!s || !times || *times < 0) break;
            // Bounded before multiplying: a count of any size, of any text, the empty one too.
            const auto count = static_cast<std::size_t>(std::min<long long>(*times, static_cast<long long>(kMaxDecodedText) + 1));
            if (s->empty()) {
                text = std::string();
                break;
            }
            // Dividing the limit by the size avoids a product that could overflow.
            if (count > kMaxDecodedText / s->size()) break;
            std::string repeated;
            for (std::size_t k = 0; k < count; ++k) repeated += *s;
            text = std::move(repeated);
            break;
        }
        case TAction::FoldListReverse:
        case TAction::FoldListSlice:
        case TAction::FoldListMerge:
        case TAction::FoldListDiff: {
            // Lists known element by element give a known list. Others pass their input on, a
            // step removed, as a call the analyser does not know would (array_slice as it is).
            const TValue* first = Arg(args, 0);
            // The first list decides: it must be known and free of taint for any of the four to
            // fold.
            if (!first || !first->List || first->Tainted()) {
                if (action == TAction::FoldListSlice) break;
                TValue carried;
                for (const TValue& arg : args) {
                    if (arg.Tainted()) carried = Union(carried, Carried(arg, TTaint::Derived));
                }
                return carried;
            }
            // Works on a copy, because the argument's list may be shared with other values that
            // must not change.
            auto list = std::make_shared<std::vector<std::string>>(*first->List);
            if (action == TAction::FoldListReverse) {
                std::reverse(list->begin(), list->end());
            } else if (action == TAction::FoldListSlice) {
                const auto size = static_cast<long long>(list->size());
                long long from = number(1).value_or(0);
                // A negative offset counts from the end: -2 in a list of 5 gives 3. One reaching
                // before the start gives 0.
                if (from < 0) from = std::max(0LL, size + from);
                from = std::min(from, size);
                long long count = args.size() > 2 ? number(2).value_or(size) : size - from;
                // A negative count stops that many before the end: a list of 5 from 1 with count
                // -1 gives 5 - 1 - 1 = 3 elements.
                if (count < 0) count = std::max(0LL, size - from + count);
                // Together with the bound on from, this keeps both iterators below inside the
                // list.
                count = std::min(count, size - from);
                list = std::make_shared<std::vector<std::string>>(list->begin() + from, list->begin() + from + count);
            } else {
                for (std::size_t k = 1; k < args.size(); ++k) {
                    if (!args[k].List || args[k].Tainted()) return TValue{};
                    const std::vector<std::string>& other = *args[k].List;
                    if (action == TAction::FoldListMerge) {
                        list->insert(list->end(), other.begin(), other.end());
                    } else {
                        // Removes every element that equals one in the other list and keeps the
                        // order of those left, duplicates included.
                        std::erase_if(*list, [&](const std::string& e) { return std::find(other.begin(), other.end(), e) != other.end(); });
                    }
                }
                // Merging can pass the limit on list length, so the surplus at the end is dropped.
                if (list->size() > kMaxList) list->resize(kMaxList);
            }
            return FoldedList(std::move(list), *first);
        }
        case TAction::FoldConcat: {
            std::string joined = method && receiver->Text ? *receiver->Text : std::string();
            // A receiver without known text still allows folding when it is a bare class name,
            // which the subject choice at the top has already recognised by moving to the first
            // argument.
            bool all = !method || receiver->Text || (receiver->Object.empty() && !receiver->Tainted() && subject == &args[0]);
            for (const TValue& arg : args) {
                if (!arg.Text) { all = false; break; }
                joined += *arg.Text;
            }
            if (all) return known(std::move(joined), false);
            // A class's own method (String.Concat, Path.Combine) joins its arguments only.
            const bool ofClass = method && !receiver->Text && receiver->Object.empty() && !receiver->Tainted();
            // A receiver that holds a value is the first part of the result, so its taint starts
            // the merge. A plain function or a class's method starts from an empty text.
            TValue merged = method && !ofClass ? Carried(*receiver, receiver->Taint) : Constant("");
            for (const TValue& arg : args) merged = Concat(merged, arg);
            // At least one part is unknown here, so the joined text must not be taken as a
            // constant.
            merged.Text.reset();
            return merged;
        }
        default:
            break;
    }
    // Every case that set text ends here, so the size bounds and the trail are applied in one
    // place.
    if (text) return known(std::move(*text), decoder);
    // Unknown text: its input passes through the decoder unchanged.
    if (subject && subject->Tainted()) {
        out = Carried(*subject, subject->Taint);
        out.Decoded = out.Decoded || decoder;
    } else if (subject) {
        // Without taint the mark is still kept, so later code knows the value came out of a
        // decoder. A known text that failed to decode is not marked for that: decoder counts only
        // when the subject's text was unknown.
        out.Decoded = subject->Decoded || (decoder && !subject->Text);
        out.Trail = subject->Trail;
    }
    return out;
}

}  // namespace webward::analysis::detail
