// The readers on any bytes in each dialect (the first byte chooses it): every read ends, and the
// form it writes holds only references the evaluator can follow (it indexes them unchecked).
#include <cstdint>
#include <cstdlib>

#include "analysis/CommonForm.h"

using namespace webward::analysis;

namespace {

// Serves the block's own statements and those of each body alike, since the references in both
// index the one Nodes array of the block.
void Check(const TCodeBlock& block, const TStatements& statements) {
    // kNoNode passes as an absent node; any other reference must lie below the node count, so with
    // 10 nodes 9 passes and 10 aborts.
    const auto valid = [&](TNodeRef ref) { return ref == kNoNode || ref < block.Nodes.size(); };
    for (const TStatement& statement : statements) {
        if (!valid(statement.Node)) std::abort();
        for (const TNodeRef target : statement.Targets) {
            if (!valid(target)) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without a first byte there is no dialect to choose, and size - 1 below would wrap round.
    if (size == 0) return 0;
    constexpr TDialect kDialects[] = {TDialect::Php, TDialect::VBScript, TDialect::VBNet,
                                      TDialect::JScript, TDialect::CSharp, TDialect::Java};
    // The 6 must equal the length of the table; a first byte of 7 gives index 1, VBScript.
    const TDialect dialect = kDialects[data[0] % 6];
    const std::string_view code(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto block = ReadBlock(TokenizeCode(code, dialect, 1), dialect);
    for (const TNode& node : block->Nodes) {
        // Tested before the loop asks Child for these slots. First 3 with Count 2 just fits 5
        // children.
        if (node.First + node.Count > block->Children.size()) std::abort();
        for (std::uint32_t i = 0; i < node.Count; ++i) {
            const TNodeRef child = block->Child(node, i);
            if (child != kNoNode && child >= block->Nodes.size()) std::abort();
        }
        // What Aux means depends on the kind: an index into Bodies or Lists, or for New a number
        // that may equal Count.
        if (node.Kind == TNodeKind::Closure && node.Aux >= block->Bodies.size()) std::abort();
        if (node.Kind == TNodeKind::Checks && node.Aux >= block->Lists.size()) std::abort();
        if (node.Kind == TNodeKind::New && node.Aux > node.Count) std::abort();
    }
    Check(*block, block->Statements);
    for (const TBody& body : block->Bodies) Check(*block, body.Statements);
    return 0;
}
