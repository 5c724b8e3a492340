// The reader behind ReadBlock (CommonForm.h), internal to analysis/: a cursor over one block's
// tokens that writes the block's statements and expression nodes. Its member functions are
// defined by family:
//   ReaderStatements.cpp   the statements every dialect shares: braces, expression statements,
//                          conditions, parameters, the functions they begin; ReadBlock
//   ReaderExpressions.cpp  the expressions every dialect shares: operators by binding strength,
//                          unary forms, casts, literals and lists, postfixes, "new"
//   PhpReader.cpp          PHP's statements and its own expression forms
//   BasicReader.cpp        VBScript's and VB.NET's statements
//   CLikeReader.cpp        the statements of JScript, C# and Java
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/CommonForm.h"
#include "analysis/TokenText.h"

namespace webward::analysis::detail {

inline constexpr int kMaxReadDepth = 160;  // expression nesting read; deeper is skipped

class TReader {
public:
    explicit TReader(TCodeBlock& block) : block_(block), tokens_(block.Tokens), end_(block.Tokens.size()) {}

    void ReadAll();

private:
    // ---- the cursor ----------------------------------------------------------------------
    const TToken* Peek(std::size_t ahead = 0) const { return pos_ + ahead < end_ ? &tokens_[pos_ + ahead] : nullptr; }
    bool PeekPunct(std::string_view text, std::size_t ahead = 0) const {
        const TToken* t = Peek(ahead);
        return t && t->IsPunct(text);
    }
    bool PeekName(std::string_view lower, std::size_t ahead = 0) const {
        const TToken* t = Peek(ahead);
        return t && t->Kind == TTokenKind::Name && EqualsNoCase(t->Text, lower);
    }
    bool AtEnd() const {
        const TToken* t = Peek();
        return !t || t->Kind == TTokenKind::End;
    }
    bool Accept(std::string_view punct) {
        if (!PeekPunct(punct)) return false;
        ++pos_;
        return true;
    }
    std::uint32_t Line() const {
        const TToken* t = Peek();
        if (t) return t->Line;
        return end_ == 0 ? 1 : tokens_[end_ - 1].Line;
    }
    bool Php() const { return block_.Dialect == TDialect::Php; }
    bool Basic() const { return IsBasic(block_.Dialect); }
    bool CLike() const { return !Php() && !Basic(); }
    // A name's key: Basic ignores letter case.
    std::string Key(std::string_view name) const { return Basic() ? LowerText(name) : std::string(name); }

    void SkipBalanced(std::string_view close);
    void SkipStatement();

    // ---- what is written -----------------------------------------------------------------
    TNodeRef Add(TNode node, const std::vector<TNodeRef>& children = {});
    TNodeRef Leaf(TNodeKind kind, std::uint32_t line = 0, std::string text = {});
    TStatement& Emit(TStatementKind kind, TNodeRef node = kNoNode);
    const TNode& At(TNodeRef ref) const { return block_.Nodes[ref]; }
    // True when the operand can be a procedure Basic calls without brackets: a name or a member
    // not called already.
    bool MayBeProcedure(TNodeRef ref) const;

    // ---- statements ----------------------------------------------------------------------
    void ReadForm();
    void ReadStatements(TStatements& into, std::size_t end);
    void Statement();
    void ExpressionStatement();
    bool SqlFollows() const;
    void ReturnStatement(bool assignAllowed);
    void CaseLabel();
    void Condition();
    std::vector<std::string> Parameters();
    void BeginFunction(const std::string& name, std::vector<std::string> params, bool atBrace, std::uint32_t line);
    void BraceFunction(const std::string& name);
    bool PhpStatement();
    bool BasicStatement();
    static bool IsCLikeKeyword(std::string_view word);
    std::size_t MethodDefinitionName() const;
    bool CLikeStatement();

    // ---- expressions ---------------------------------------------------------------------
    struct TOperator {
        int Precedence = 0;  // 0: not a binary operator here
        enum { Other, Concat, Assign, CompoundConcat, Compound, Ternary, Union, Compare, Bitwise } Kind = Other;
        char Byte = 0;
    };
    TOperator BinaryOf(const TToken& t, bool assignAllowed) const;
    TNodeRef Expression(bool assignAllowed) { return Binary(1, assignAllowed); }
    TNodeRef Binary(int minPrecedence, bool assignAllowed);
    TNodeRef Unary();
    // The operand of a prefix operator just passed, read one level deeper; Prefixed wraps it in
    // a node of `kind`.
    TNodeRef Operand();
    TNodeRef Prefixed(TNodeKind kind);
    TNodeRef PhpUnary(std::string_view word, const TToken& t);
    TNodeRef Closure();
    TNodeRef Parenthesised();
    TNodeRef ListLiteral(std::string_view close);
    TNodeRef Primary();
    TNodeRef PhpName(const TToken& t);
    TNodeRef Postfix(TNodeRef operand);
    std::vector<TNodeRef> Arguments(std::string_view close);
    TNodeRef New();
    TNodeRef VariableVariable();

    TCodeBlock& block_;
    const std::vector<TToken>& tokens_;
    std::size_t pos_ = 0;
    std::size_t end_;
    int depth_ = 0;
    TStatements* out_ = nullptr;
    bool executeStatement_ = false;  // a Basic statement that starts with Execute is being read
    bool webMethod_ = false;         // a web method's attribute was read: the next function is one
    // "[WebMethod]", "<WebMethod()>": an attribute from `open` to `close` naming a web method,
    // passed over.
    bool WebMethodAttribute(std::string_view open, std::string_view close);
};

}  // namespace webward::analysis::detail
