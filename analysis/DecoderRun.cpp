/*
 * Evaluates a PHP function body straight from its tokens, with no syntax tree: recursive methods
 * read at pos_ and compute as they go. Statements call down a ladder of expression methods,
 * Assignment, Ternary, Binary, Unary, Postfix, Primary and Call, and values come back up as TVal.
 * A `run` flag is passed down with them; when it is false the same methods move pos_ past the code
 * without touching variables, which is how untaken branches are skipped and the end of a loop body
 * is found. Loops repeat by setting pos_ back to a remembered token. Failure is a flag that stays
 * set, not an exception, and the caller's budget bounds the number of steps.
 */
#include "analysis/DecoderRun.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "analysis/Decoders.h"
#include "analysis/TokenText.h"

namespace webward::analysis {
namespace {

// A PHP value as decoders use them: an integer or a string. Strings are shared, so that reading a
// variable copies no text, and a variable's text is appended to in place while it alone holds it.
struct TVal {
    // Tells which of the other two fields counts. A default TVal is not an integer and has a null
    // S, which reads as empty text, so a variable that was never assigned behaves as "".
    bool Int = false;
    long long I = 0;
    std::shared_ptr<std::string> S;
};

// The reference lives only as long as some TVal holds the string. An integer has no S and gives ""
// here, so code that may meet an integer must use ToStr.
const std::string& Text(const TVal& v) {
    static const std::string kEmpty;
    return v.S ? *v.S : kEmpty;
}
TVal Int(long long i) { return {true, i, nullptr}; }
TVal Str(std::string s) { return {false, 0, std::make_shared<std::string>(std::move(s))}; }

// One byte as text: what a decoder makes most, made once.
TVal Byte(unsigned char c) {
    // The table itself keeps one reference to each string, so a value made here never has a use
    // count of 1. Assignment relies on that: it copies such a string before appending and leaves
    // the table intact.
    static const std::array<std::shared_ptr<std::string>, 256> kBytes = [] {
        std::array<std::shared_ptr<std::string>, 256> bytes;
        for (int b = 0; b < 256; ++b) bytes[static_cast<std::size_t>(b)] = std::make_shared<std::string>(1, static_cast<char>(b));
        return bytes;
    }();
    return {false, 0, kBytes[c]};
}

// PHP's numeric string: optional blanks and sign, then digits.
std::optional<long long> Numeric(std::string_view s, bool whole) {
    // With `whole` false a leading number is enough, so " -42x" gives -42; with `whole` true the
    // same text gives nothing, because "x" is left over.
    std::size_t k = 0;
    while (k < s.size() && (s[k] == ' ' || s[k] == '\t' || s[k] == '\n' || s[k] == '\r')) ++k;
    bool negative = false;
    if (k < s.size() && (s[k] == '-' || s[k] == '+')) negative = s[k++] == '-';
    const std::size_t digits = k;
    // The limit is tested before each digit is taken, so the value ends below ten times 2^52 plus
    // ten and cannot overflow. Digits beyond it stay unread, which `whole` then treats as not a
    // number.
    long long value = 0;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9' && value < (1LL << 52)) value = value * 10 + (s[k++] - '0');
    if (k == digits || (whole && k != s.size())) return std::nullopt;
    return negative ? -value : value;
}

// Text without a leading number counts as 0: "12abc" gives 12 and "abc" gives 0.
long long ToInt(const TVal& v) { return v.Int ? v.I : Numeric(Text(v), false).value_or(0); }
std::string ToStr(const TVal& v) { return v.Int ? std::to_string(v.I) : Text(v); }
// Only "" and "0" are false among texts; "00" and "0.0" are true.
bool Truthy(const TVal& v) { return v.Int ? v.I != 0 : !(Text(v).empty() || Text(v) == "0"); }

// -1, 0 or 1: numbers when both sides read as numbers, else the bytes.
int Compare(const TVal& a, const TVal& b) {
    // Both sides must be numbers to the last byte. "10" against "9" gives 1 as numbers, while
    // "10a" against "9" falls through to the bytes and gives -1.
    const std::optional<long long> x = a.Int ? std::optional<long long>(a.I) : Numeric(Text(a), true);
    const std::optional<long long> y = b.Int ? std::optional<long long>(b.I) : Numeric(Text(b), true);
    if (x && y) return *x < *y ? -1 : *x > *y ? 1 : 0;
    if (!a.Int && !b.Int) return Text(a).compare(Text(b)) < 0 ? -1 : Text(a) == Text(b) ? 0 : 1;
    // Here one side is an integer and the other is not a number, so the integer is compared as its
    // digits: 0 against "a" becomes "0" against "a", which is -1 and not equal.
    const std::string l = ToStr(a), r = ToStr(b);
    return l < r ? -1 : l > r ? 1 : 0;
}

// Punctuation of up to four bytes as one number, so that the run compares numbers, not text.
constexpr std::uint32_t Pack(std::string_view p) {
    // Text that does not fit gets a code of its own, different from kNotPunct, so asking for it
    // cannot match a token that is no punctuation.
    if (p.empty() || p.size() > 4) return 0xFFFFFFFFu;
    std::uint32_t code = 0;
    // The first byte ends up highest: ".=" becomes 0x2E3D. Being constexpr, the codes can also
    // serve as case labels.
    for (const char c : p) code = (code << 8) | static_cast<unsigned char>(c);
    return code;
}
constexpr std::uint32_t kNotPunct = 0xFFFFFFFEu;

// One run over one body, used once: the constructor prepares the slots and parameters, then Result
// drives the statements. It holds a view of the tokens and a reference to the budget, so both must
// outlive it.
class TRun {
public:
    TRun(const TFunctionBody& body, const std::vector<std::string>& args, std::size_t& budget)
        : tokens_(body.Tokens), budget_(budget) {
        // Each variable a slot, found once for every token that names it; each punctuation its code.
        std::unordered_map<std::string_view, std::uint32_t> slots;
        slot_.resize(tokens_.size());
        code_.resize(tokens_.size());
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            code_[i] = tokens_[i].Kind == TTokenKind::Punct ? Pack(tokens_[i].Text) : kNotPunct;
            // The next free number is worked out before the insertion, and a name already known
            // keeps its first one: for $a, $b, $a the slots are 0, 1, 0. Entries for tokens that
            // are not variables stay 0 and mean nothing, so check the kind before using slot_.
            if (tokens_[i].Kind == TTokenKind::Variable) slot_[i] = slots.try_emplace(tokens_[i].Text, static_cast<std::uint32_t>(slots.size())).first->second;
        }
        vars_.resize(slots.size());
        // A parameter the body never names has no slot and is dropped. One without an argument
        // starts as empty text.
        for (std::size_t i = 0; i < body.Params.size(); ++i) {
            if (const auto found = slots.find(body.Params[i]); found != slots.end()) vars_[found->second] = Str(i < args.size() ? args[i] : std::string());
        }
    }

    std::optional<std::string> Result() {
        while (!failed_ && !returned_ && pos_ < tokens_.size()) Statement(true);
        // Falling off the end without a return yields nothing, and so does returning an integer,
        // since the caller wants decoded text.
        if (failed_ || !returned_ || returned_->Int) return std::nullopt;
        return Text(*returned_);
    }

private:
    const TToken* Peek(std::size_t ahead = 0) const { return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr; }
    bool PeekPunct(std::string_view p, std::size_t ahead = 0) const {
        // Compares the code of the whole token, so asking for "=" does not match a "==" token.
        return pos_ + ahead < tokens_.size() && code_[pos_ + ahead] == Pack(p);
    }
    bool PeekWord(std::string_view w) const {
        const TToken* t = Peek();
        return t && t->Kind == TTokenKind::Name && EqualsNoCase(t->Text, w);
    }
    bool Accept(std::string_view p) {
        if (!PeekPunct(p)) return false;
        ++pos_;
        return true;
    }
    // A missing token does not unwind the call stack. The callers carry on until they next test
    // failed_, so each loop that reads tokens has to test it.
    void Expect(std::string_view p) {
        if (!Accept(p)) failed_ = true;
    }
    bool Step() {
        // With a budget of 1 one more step succeeds and leaves 0; the step after that fails the
        // run.
        if (budget_ == 0) failed_ = true;
        else --budget_;
        return !failed_;
    }
    bool Stopped() const { return failed_ || returned_ || breaking_ || continuing_; }

    // One statement; with `run` false it is only read past.
    void Statement(bool run) {
        // Charging before anything is read means that even an empty loop body costs a step per
        // round, so "while (1);" ends when the budget does.
        if (!Step()) return;
        const TToken* t = Peek();
        if (!t) return;
        if (t->Kind == TTokenKind::End) {
            ++pos_;
            return;
        }
        // Stopped is asked again before each inner statement. After a return the remaining ones
        // are still read, without running, so that pos_ arrives at the closing brace; what they
        // contain must therefore be readable too.
        if (t->IsPunct("{")) {
            ++pos_;
            while (!failed_ && Peek() && !PeekPunct("}")) Statement(run && !Stopped());
            Expect("}");
            return;
        }
        if (PeekWord("if")) return If(run);
        if (PeekWord("while")) return While(run);
        if (PeekWord("for")) return For(run);
        if (PeekWord("return")) {
            ++pos_;
            // The value is read even when not running, to get past it. A return with no expression
            // fails, because Primary meets the end token.
            const TVal value = Expression(run);
            if (run && !failed_) returned_ = value;
            return;
        }
        if (PeekWord("break") || PeekWord("continue")) {
            // The word has to be looked at before pos_ moves on.
            if (run) (PeekWord("break") ? breaking_ : continuing_) = true;
            ++pos_;
            return;
        }
        if (t->Kind == TTokenKind::Name && !PeekPunct("(", 1)) {
            failed_ = true;  // a keyword this run does not know (foreach, echo, global...)
            return;
        }
        Expression(run);
        // An expression must be followed by an end token, a closing brace or the end of the body.
        // Anything else means that part of the statement was not understood, and a result built on
        // it would be wrong. The end token itself is left for the next Statement.
        if (Peek() && Peek()->Kind != TTokenKind::End && !PeekPunct("}")) failed_ = true;
    }

    TVal Condition(bool run) {
        Expect("(");
        TVal value = Expression(run);
        Expect(")");
        return value;
    }

    void If(bool run) {
        ++pos_;
        // The condition stands to the left of `run`, because && would otherwise skip reading its
        // tokens when `run` is false.
        bool taken = Truthy(Condition(run)) && run;
        Statement(taken);
        while (!failed_) {
            if (PeekWord("elseif") || (PeekWord("else") && Peek(1) && Peek(1)->Kind == TTokenKind::Name &&
                                       EqualsNoCase(Peek(1)->Text, "if"))) {
                // "elseif" is one token, "else if" is two.
                pos_ += PeekWord("elseif") ? 1 : 2;
                const bool now = Truthy(Condition(run && !taken));
                Statement(run && !taken && now);
                // Once a branch has been taken this stays true, so later conditions are read but
                // not evaluated and their side effects do not happen.
                taken = taken || (run && now);
            } else if (PeekWord("else")) {
                ++pos_;
                Statement(run && !taken);
                break;
            } else {
                break;
            }
        }
    }

    // Runs the body after the loop's head while `test` holds; `after` runs the step of a for.
    template <typename TTest, typename TAfter>
    void Loop(bool run, std::size_t body, TTest test, TAfter after) {
        // Remembers where the body ended, since `test` and `after` move pos_ back into the loop's
        // head and the code after the loop must continue behind the body.
        std::size_t end = 0;
        bool any = false;
        while (run && !Stopped() && test()) {
            pos_ = body;
            Statement(true);
            end = pos_;
            any = true;
            if (breaking_) break;
            continuing_ = false;
            // No need to restore pos_: after a return the body was read to its end, and after a
            // failure the position no longer matters.
            if (failed_ || returned_) return;
            after();
        }
        breaking_ = false;
        continuing_ = false;
        if (failed_ || returned_) return;
        if (any) {
            pos_ = end;
        } else {
            // The body never ran, so its end is unknown; reading it once without running finds it.
            pos_ = body;
            Statement(false);
        }
    }

    void While(bool run) {
        ++pos_;
        const std::size_t head = pos_;
        // Reads the condition without evaluating it, just to learn where the body starts. The real
        // evaluation happens in the test below, which goes back to `head` each round, the first
        // included.
        Condition(false);
        const std::size_t body = pos_;
        Loop(run, body, [&] {
            pos_ = head;
            return Truthy(Condition(true)) && !failed_;
        }, [] {});
    }

    void For(bool run) {
        ++pos_;
        Expect("(");
        // The first part runs once, here, and may hold several expressions split by commas or none
        // at all.
        while (!failed_ && Peek() && Peek()->Kind != TTokenKind::End) {
            Expression(run);
            Accept(",");
        }
        ++pos_;
        const std::size_t test = pos_;
        while (!failed_ && Peek() && Peek()->Kind != TTokenKind::End) ++pos_;
        ++pos_;
        const std::size_t step = pos_;
        int depth = 0;
        // The step is only skipped now, as it must run after the body. Counting parentheses keeps
        // the ")" of a call such as "$i += strlen($s)" from being taken for the end of the head.
        while (!failed_ && Peek() && !(depth == 0 && PeekPunct(")"))) {
            depth += PeekPunct("(") ? 1 : PeekPunct(")") ? -1 : 0;
            ++pos_;
        }
        Expect(")");
        const std::size_t body = pos_;
        Loop(run, body, [&] {
            pos_ = test;
            // An empty condition, as in "for (;;)", counts as true; a break, a return or the
            // budget ends such a loop.
            if (Peek() && Peek()->Kind == TTokenKind::End) return true;
            return Truthy(Expression(true)) && !failed_;
        }, [&] {
            pos_ = step;
            while (!failed_ && !PeekPunct(")")) {
                Expression(true);
                Accept(",");
            }
        });
    }

    TVal Expression(bool run) { return Assignment(run); }

    TVal Assignment(bool run) {
        // Looks one token ahead for an assignment operator. If there is none, pos_ has not moved
        // and Ternary reads the variable as an ordinary operand.
        const TToken* t = Peek();
        if (t && t->Kind == TTokenKind::Variable) {
            static constexpr std::string_view kOps[] = {"=", ".=", "+=", "-=", "*=", "%="};
            const std::uint32_t next = pos_ + 1 < tokens_.size() ? code_[pos_ + 1] : kNotPunct;
            for (const std::string_view op : kOps) {
                if (next != Pack(op)) continue;
                const std::uint32_t slot = slot_[pos_];
                pos_ += 2;
                // Calling itself makes assignment group to the right: "$a = $b = 1" sets $b first,
                // then $a to the same value.
                const TVal right = Assignment(run);
                if (!run || failed_) return right;
                TVal& left = vars_[slot];
                if (op == "=") {
                    left = right;
                } else if (op == ".=") {
                    // The append below changes the string in place, so it must have no other
                    // holder. After "$b = $a" both share one string, and "$b .= 'x'" must first
                    // give $b its own copy or $a would change too. While a variable is the only
                    // holder, a loop that builds its output byte by byte does not copy the whole
                    // text each round.
                    if (left.Int || !left.S || left.S.use_count() > 1) left = Str(ToStr(left));
                    left.S->append(ToStr(right));
                }
                else if (op == "%=") left = ToInt(right) == 0 ? (failed_ = true, left) : Int(ToInt(left) % ToInt(right));
                else left = Int(op == "+=" ? ToInt(left) + ToInt(right) : op == "-=" ? ToInt(left) - ToInt(right) : ToInt(left) * ToInt(right));
                // Tested after each assignment, so text growing in a loop fails the run soon after
                // it passes the limit.
                if (!left.Int && Text(left).size() > kMaxDecodedText) failed_ = true;
                return left;
            }
        }
        return Ternary(run);
    }

    TVal Ternary(bool run) {
        TVal test = Binary(run, 0);
        if (!Accept("?")) return test;
        const bool yes = Truthy(test);
        // Both sides are read, to get past them, but only the chosen one runs.
        TVal a = Assignment(run && yes);
        Expect(":");
        TVal b = Assignment(run && !yes);
        return yes ? a : b;
    }

    // Higher binds tighter, and 0 means that the token is no binary operator and ends the
    // expression. "." is below "+", so "'a' . 1 + 2" gives "a3".
    static int Precedence(std::uint32_t p) {
        switch (p) {
            case Pack("||"): return 1;
            case Pack("&&"): return 2;
            case Pack("=="): case Pack("!="): case Pack("==="): case Pack("!=="): case Pack("<>"): return 3;
            case Pack("<"): case Pack(">"): case Pack("<="): case Pack(">="): return 4;
            case Pack("."): return 5;
            case Pack("+"): case Pack("-"): return 6;
            case Pack("*"): case Pack("/"): case Pack("%"): return 7;
            default: return 0;
        }
    }

    // Takes only operators that bind tighter than `least`. In "10 - 4 - 3" the inner call for the
    // right side has `least` 6 and stops at the second "-", so the result is 6 - 3 = 3 and not 10
    // - 1 = 9.
    TVal Binary(bool run, int least) {
        TVal left = Unary(run);
        while (!failed_) {
            if (pos_ >= tokens_.size()) break;
            const std::uint32_t op = code_[pos_];
            const int precedence = Precedence(op);
            if (precedence == 0 || precedence <= least) break;
            ++pos_;
            // Short-circuit: the right side of "&&" and "||" runs only when it decides.
            const bool rightRuns = run && !(op == Pack("&&") && !Truthy(left)) && !(op == Pack("||") && Truthy(left));
            const TVal right = Binary(rightRuns, precedence);
            // While reading past, the loop still consumes the remaining operators but applies
            // none. Each one applied costs a step, so long expressions use up the budget as well.
            if (!run || failed_ || !Step()) continue;
            left = Apply(op, left, right, rightRuns);
        }
        return left;
    }

    TVal Apply(std::uint32_t op, const TVal& a, const TVal& b, bool rightRan) {
        switch (op) {
            // When the right side did not run, `b` is only a placeholder, and `rightRan` keeps it
            // from being looked at as a result.
            case Pack("&&"): return Int(Truthy(a) && rightRan && Truthy(b));
            case Pack("||"): return Int(Truthy(a) || (rightRan && Truthy(b)));
            case Pack("=="): return Int(Compare(a, b) == 0);
            case Pack("!="): case Pack("<>"): return Int(Compare(a, b) != 0);
            case Pack("==="): return Int(a.Int == b.Int && Compare(a, b) == 0);
            case Pack("!=="): return Int(!(a.Int == b.Int && Compare(a, b) == 0));
            case Pack("<"): return Int(Compare(a, b) < 0);
            case Pack(">"): return Int(Compare(a, b) > 0);
            case Pack("<="): return Int(Compare(a, b) <= 0);
            case Pack(">="): return Int(Compare(a, b) >= 0);
            case Pack("."): {
                std::string joined = ToStr(a) + ToStr(b);
                if (joined.size() > kMaxDecodedText) failed_ = true;
                return Str(std::move(joined));
            }
            default: break;
        }
        const long long x = ToInt(a), y = ToInt(b);
        if (op == Pack("+")) return Int(x + y);
        if (op == Pack("-")) return Int(x - y);
        if (op == Pack("*")) return Int(x * y);
        // Division that leaves a fraction is a float, which no decoder here needs.
        if (y == 0 || (op == Pack("/") && x % y != 0)) {
            failed_ = true;
            return {};
        }
        return Int(op == Pack("/") ? x / y : x % y);
    }

    TVal Unary(bool run) {
        if (Accept("!")) return Int(!Truthy(Unary(run)));
        if (Accept("-")) return Int(-ToInt(Unary(run)));
        if (Accept("+")) return Int(ToInt(Unary(run)));
        if (PeekPunct("++") || PeekPunct("--")) {
            const bool up = PeekPunct("++");
            ++pos_;
            const TToken* t = Peek();
            if (!t || t->Kind != TTokenKind::Variable) {
                failed_ = true;
                return {};
            }
            // The token is consumed before `run` is tested, so that skipped code still moves past
            // the variable.
            TVal& v = vars_[slot_[pos_++]];
            if (!run) return {};
            v = Int(ToInt(v) + (up ? 1 : -1));
            return v;
        }
        // Casts: (int) and (string).
        if (PeekPunct("(") && Peek(1) && Peek(1)->Kind == TTokenKind::Name && PeekPunct(")", 2)) {
            const std::string type = LowerText(Peek(1)->Text);
            // Other names in parentheses have the same shape without being a cast: "(true)" goes
            // on to Postfix and is read by Primary as a grouped expression.
            if (type == "int" || type == "integer" || type == "string") {
                pos_ += 3;
                const TVal v = Unary(run);
                return type == "string" ? Str(ToStr(v)) : Int(ToInt(v));
            }
        }
        return Postfix(run);
    }

    TVal Postfix(bool run) {
        const TToken* t = Peek();
        if (t && t->Kind == TTokenKind::Variable && (PeekPunct("++", 1) || PeekPunct("--", 1))) {
            const bool up = PeekPunct("++", 1);
            TVal& v = vars_[slot_[pos_]];
            pos_ += 2;
            if (!run) return {};
            // The old value is kept as the result: with $i at 5, "$i++" gives 5 and leaves 6.
            const TVal before = Int(ToInt(v));
            v = Int(before.I + (up ? 1 : -1));
            return before;
        }
        TVal value = Primary(run);
        // Offsets may be written with brackets or braces and may follow one another. The value
        // shares the variable's string, so reading one byte of a long text copies none of it.
        while (!failed_ && (PeekPunct("[") || PeekPunct("{"))) {
            const std::string close = PeekPunct("[") ? "]" : "}";
            ++pos_;
            const TVal index = Expression(run);
            Expect(close);
            if (!run) continue;
            if (value.Int) {
                failed_ = true;
                break;
            }
            long long at = ToInt(index);
            const std::string& text = Text(value);
            const long long size = static_cast<long long>(text.size());
            // Negative offsets count from the end: -1 in a text of 5 bytes becomes 4. What is
            // still outside the text gives "".
            if (at < 0) at += size;
            // `text` refers to the string held by `value`, so the new value is built completely
            // before it replaces the old one.
            value = at < 0 || at >= size ? Str({}) : Byte(static_cast<unsigned char>(text[static_cast<std::size_t>(at)]));
        }
        return value;
    }

    TVal Primary(bool run) {
        const TToken* t = Peek();
        if (!t) {
            failed_ = true;
            return {};
        }
        ++pos_;
        switch (t->Kind) {
            case TTokenKind::String: return Str(t->Text);
            case TTokenKind::Number: {
                // A float is nothing these decoders need.
                const std::string& n = t->Text;
                // Hexadecimal is recognised first because "0x1E" holds an "E" that would otherwise
                // pass for an exponent.
                const bool hex = n.size() > 2 && n[0] == '0' && (n[1] | 0x20) == 'x';
                if (!hex && n.find_first_of(".eE") != std::string::npos) failed_ = true;
                return Int(NumberText(n).value_or(0));
            }
            case TTokenKind::Variable:
                // pos_ has already moved on, hence the - 1.
                return run ? vars_[slot_[pos_ - 1]] : TVal{};
            case TTokenKind::Punct:
                if (t->Text == "(") {
                    const TVal value = Expression(run);
                    Expect(")");
                    return value;
                }
                break;
            case TTokenKind::Name: return Call(LowerText(t->Text), run);
            case TTokenKind::End: break;
        }
        failed_ = true;
        return {};
    }

    TVal Call(const std::string& name, bool run) {
        if (name == "true") return Int(1);
        if (name == "false" || name == "null") return Int(0);
        if (!Accept("(")) {
            failed_ = true;
            return {};
        }
        std::vector<TVal> args;
        while (!failed_ && Peek() && !PeekPunct(")")) {
            args.push_back(Expression(run));
            if (!Accept(",")) break;
        }
        Expect(")");
        // Comes before the names are examined, so a call to an unknown function in a branch not
        // taken does no harm, while running one ends the run.
        if (!run || failed_) return {};
        const auto text = [&](std::size_t i) { return i < args.size() ? ToStr(args[i]) : std::string(); };
        // Measures the held string directly rather than through `text`, which copies. In the head
        // of a loop a copy per round would cost time proportional to the length of the text.
        if (name == "strlen") return Int(args.empty() || args[0].Int ? static_cast<long long>(text(0).size()) : static_cast<long long>(Text(args[0]).size()));
        const auto number = [&](std::size_t i) { return i < args.size() ? ToInt(args[i]) : 0; };
        if (name == "ord") {
            const std::string s = args.empty() || args[0].Int ? text(0) : std::string(Text(args[0]).substr(0, 1));
            return Int(s.empty() ? 0 : static_cast<unsigned char>(s[0]));
        }
        // The remainder of a negative number is negative, so 256 is added and the remainder taken
        // again: -1 becomes 255 and 300 becomes 44.
        if (name == "chr") return Byte(static_cast<unsigned char>(((number(0) % 256) + 256) % 256));
        if (name == "strrev") return Str(Reversed(text(0)));
        if (name == "abs") return Int(std::abs(number(0)));
        if (name == "intval") {
            // Reads up to the first byte that is no hexadecimal digit, so "ff" gives 255.
            if (args.size() > 1 && number(1) == 16) return Int(static_cast<long long>(std::strtoll(text(0).c_str(), nullptr, 16)));
            return Int(ToInt(args.empty() ? TVal{} : args[0]));
        }
        // A missing length is passed on as nothing, which differs from 0: the first takes the
        // rest, the second nothing.
        if (name == "substr") return Str(PhpSubstr(text(0), number(1), args.size() > 2 ? std::optional<long long>(number(2)) : std::nullopt));
        failed_ = true;  // a call that may do more than compute
        return {};
    }

    std::span<const TToken> tokens_;
    std::size_t pos_ = 0;
    std::vector<std::uint32_t> slot_;  // the variable slot of each token that names one
    std::vector<std::uint32_t> code_;  // the packed punctuation of each token (Pack), else kNotPunct
    // Sized once in the constructor and not resized later, so references to an element stay valid
    // while expressions are evaluated.
    std::vector<TVal> vars_;
    std::size_t& budget_;
    std::optional<TVal> returned_;
    // Once set it is never cleared, and Result then gives nothing even if a return was reached.
    bool failed_ = false;
    bool breaking_ = false;
    bool continuing_ = false;
};

}  // namespace

std::optional<std::string> RunDecoder(const TFunctionBody& body, const std::vector<std::string>& args, std::size_t& budget) {
    return TRun(body, args, budget).Result();
}

}  // namespace webward::analysis
