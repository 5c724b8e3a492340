// The statements of the analyser (Analyser.h): names and scopes, and each statement of the
// common form run in turn, with the functions they define and what their scopes learn.
#include <span>
#include <string>
#include <vector>

#include "analysis/Analyser.h"

namespace webward::analysis::detail {

void TAnalyser::Reset() {
    scopes_.clear();
    scopes_.push_back(TScope{});
    braceDepth_ = 0;
    extracted_ = false;
    // The request objects of the page languages, by the names each writes (Basic's keys are
    // lower-case).
    TValue request;
    request.Object = "request";
    Global().Vars["request"] = request;
    Global().Vars["Request"] = request;
    TValue session;
    session.Object = "session";
    Global().Vars["session"] = session;
    Global().Vars["Session"] = session;
    for (auto& [key, value] : carried_) Global().Vars[key] = value;
}

const TValue* TAnalyser::FindVar(const std::string& key) {
    TScope& scope = Scope();
    if (scope.Globals.contains(key)) return Lookup(Global(), key);
    if (const TValue* found = Lookup(scope, key)) return found;
    if (block_->Semantics.PageScoped && scopes_.size() > 1) return Lookup(Global(), key);
    return nullptr;
}

const TValue* TAnalyser::Lookup(TScope& scope, const std::string& key) {
    const auto found = scope.Vars.find(key);
    return found == scope.Vars.end() ? nullptr : &found->second;
}

void TAnalyser::Store(const std::string& key, const TValue& value) {
    if (key.empty()) return;
    TScope& scope = Scope();
    if (scope.Globals.contains(key) || (block_->Semantics.PageScoped && scopes_.size() > 1 && !scope.Vars.contains(key) &&
                                        Global().Vars.contains(key))) {
        Global().Vars[key] = value;
    } else {
        scope.Vars[key] = value;
    }
    // Constants of the top level serve the second reading (a name folded after its use); where
    // goto jumps, so does input, since a use written before its assignment may run after it.
    if (scopes_.size() == 1 && ((value.Text && !value.Tainted()) || (jumps_ && value.Tainted()))) carried_[key] = value;
}

void TAnalyser::RunBlock(const TCodeBlock& block) {
    const TCodeBlock* saved = block_;
    const std::uint32_t savedLine = line_;
    block_ = &block;
    RunStatements(block.Statements);
    block_ = saved;
    line_ = savedLine;
}

void TAnalyser::RunStatements(const TStatements& statements) {
    for (const TStatement& statement : statements) {
        if (!Budget() || Certain()) break;
        Execute(statement);
    }
}

void TAnalyser::Execute(const TStatement& statement) {
    switch (statement.Kind) {
        case TStatementKind::Evaluate:
            Evaluate(statement.Node);
            return;
        case TStatementKind::Return:
            Return(ValueOf(statement.Node));
            return;
        case TStatementKind::Declare:
            Store(statement.Text, ValueOf(statement.Node));
            return;
        case TStatementKind::Each: {
            const TValue each = ValueOf(statement.Node);
            TOperand target;
            for (std::size_t i = 0; i < statement.Targets.size(); ++i) {
                target = Evaluate(statement.Targets[i]);
                // "$k => $v": the keys of request input are the request's too; those of a list
                // the page writes are its own.
                if (i + 1 < statement.Targets.size()) Store(target.Place, each.Tainted() ? Carried(each, each.Taint) : TValue{});
            }
            Store(target.Place, Carried(each, each.Taint));
            return;
        }
        case TStatementKind::Global:
            for (const std::string& name : statement.Names) Scope().Globals.insert(name);
            return;
        case TStatementKind::ProcedureCall: {
            const TOperand operand = Evaluate(statement.Node);
            std::vector<TValue> args;
            for (const TNodeRef ref : statement.Targets) args.push_back(ValueOf(ref));
            if (operand.Called || (operand.Name.empty() && operand.Member.empty())) return;
            line_ = statement.Line;
            argumentPlaces_.clear();
            executeValue_ = statement.Flag;
            Call(operand, args);
            executeValue_ = false;
            return;
        }
        case TStatementKind::FunctionBegin:
            if (statement.Flag) ++braceDepth_;
            BeginFunction(statement.Text, statement.Names, statement.Flag ? braceDepth_ - 1 : -1, statement.BodyBegin,
                          statement.Requested ? statement.Line : 0);
            return;
        case TStatementKind::FunctionEnd:
            if (scopes_.size() > 1 && Scope().EndDepth < 0) EndFunction(0);
            return;
        case TStatementKind::OpenBrace:
            ++braceDepth_;
            return;
        case TStatementKind::CloseBrace:
            CloseBrace(statement.BodyBegin);
            return;
    }
}

void TAnalyser::CloseBrace(std::uint32_t after) {
    --braceDepth_;
    if (scopes_.size() > 1 && Scope().EndDepth >= 0 && braceDepth_ <= Scope().EndDepth) EndFunction(after);
}

void TAnalyser::EndFunction(std::uint32_t after) {
    TScope scope = std::move(scopes_.back());
    scopes_.pop_back();
    if (scope.Function.empty()) return;
    TSummary& summary = functions_[scope.Function];
    summary = std::move(scope.Summary);
    // A small function's tokens, to run on constant text later (its closing "}" left out).
    constexpr std::size_t kMaxBodyTokens = 4096;
    if (scope.BodyBegin > 0 && scope.BodyBlock == block_ && after > scope.BodyBegin &&
        after - 1 - scope.BodyBegin <= kMaxBodyTokens && bodies_.size() < 64) {
        auto body = std::make_shared<TFunctionBody>();
        body->Params = std::move(scope.Params);
        body->Tokens = std::span<const TToken>(block_->Tokens).subspan(scope.BodyBegin, after - 1 - scope.BodyBegin);
        // The file's tokens last as long as the analysis; those of code it runs do not.
        if (evalDepth_ > 0) {
            body->Owned.assign(body->Tokens.begin(), body->Tokens.end());
            body->Tokens = body->Owned;
        }
        bodies_[scope.Function] = std::move(body);
    }
}

void TAnalyser::BeginFunction(const std::string& key, const std::vector<std::string>& params, int endDepth,
                              std::uint32_t bodyBegin, std::uint32_t requestedAt) {
    if (scopes_.size() > 8) return;
    TScope scope;
    scope.Function = key;
    scope.EndDepth = endDepth;
    for (std::size_t i = 0; i < params.size() && i < kMaxParams; ++i) {
        // A web method's parameters are what the client sent; any function's stand for its callers' values.
        TValue param = requestedAt ? Source(params[i] + " (a web method's parameter)", requestedAt) : TValue{};
        param.Taint = TTaint::Direct;
        param.Params = 1u << i;
        scope.Vars[params[i]] = param;
    }
    if (bodyBegin > 0) {
        scope.Params = params;
        scope.BodyBegin = bodyBegin;
        scope.BodyBlock = block_;
    }
    scopes_.push_back(std::move(scope));
}

void TAnalyser::Return(const TValue& value) {
    if (scopes_.size() < 2) return;
    TSummary& summary = Scope().Summary;
    summary.Return = summary.Returns ? Union(summary.Return, value) : value;
    if (!summary.Returns && value.Text) summary.Return.Text = value.Text;
    summary.Returns = true;
}

}  // namespace webward::analysis::detail
