// The heuristic analyser: reads a server-side script as code and reports where request input,
// or a name built to hide what it calls, reaches code execution, a command, a class loader or a
// file write.
//
//   file --TokenizeFile--> token blocks, one per dialect
//        --a reader per family (PHP; VBScript and VB.NET; JScript, C# and Java)--> the common
//          form (CommonForm.h): statements over assign, call, member, index, concatenate,
//          function, return, include nodes
//        --the evaluator, the same for every language--> values: known text (folding), request
//          input and how directly (taint), objects --calls--> sinks and capabilities
//        --> the most serious finding, with the flow that led to it
// The readers are Reader*.cpp and *Reader.cpp (Reader.h lists them); the evaluator's stages are
// Analyser*.cpp (Analyser.h lists them; AnalyserValues.h the values); LanguageRules.h is the one
// list of each library's names.
//
// It never runs anything: folding evaluates a fixed list of pure functions on constant text
// (LanguageRules.h), and a constant string that reaches code execution is read as code in turn,
// a few levels deep. The reading is flow-insensitive where that is cheaper and errs towards a
// finding only where request input is plainly involved; how serious a finding is depends on how
// directly the input arrives (straight from the request, through unknown calls, or mixed into
// other text).
//
// A quick look at the bytes (QuickLook.h) decides first whether a file is read at all.
//
// Bounds, whatever the input: kMaxAnalysedBytes of a file are read (larger files are judged by
// the signatures alone), kMaxTokens tokens, a fixed number of evaluation steps per token, an
// expression nesting depth, kMaxDecodedText per folded value and a total for all decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ScriptLanguage.h"

namespace webward::analysis {

// The largest file the analyser reads.
inline constexpr std::size_t kMaxAnalysedBytes = 1 << 20;

inline constexpr std::size_t kMaxStoppedFlows = 8;

enum class TRisk : std::uint8_t { None, Suspicious, Dangerous, Certain };

enum class TSinkKind : std::uint8_t {
    Code,         // eval and its kin
    Command,      // a shell or a process
    DynamicCall,  // a call whose function is chosen by input or hidden by folding
    Callback,     // a function that calls the function it is given
    Include,      // a file or stream run as code
    FileWrite,    // a file written where, or with what, the request says
    ClassLoad,    // bytes or a name made into a class or assembly
    Lookup,       // a JNDI name
    EncodedCode,  // code decoded from constant text and run
    FileManager,  // files listed, read, deleted or moved at paths the request gives
    Sniffer,      // a socket that receives every packet of the network
    SqlConsole,   // SQL the request gives run on a server the request names
    Tunnel,       // a connection to a host the request names that carries what the request sends
};

// One step of a flow, for an administrator to follow.
struct TFlowStep {
    std::uint32_t Line = 0;
    std::string Text;
};

struct TFinding {
    TRisk Risk = TRisk::None;
    TSinkKind Sink = TSinkKind::Code;
    std::string Call;               // the sink as the code names it: "eval", "Runtime.exec"
    std::uint32_t Line = 0;         // of the sink
    std::vector<TFlowStep> Flow;    // source to sink
    bool Input = false;             // the flow starts at request input
};

struct TAnalysis {
    std::optional<TFinding> Finding;
    // With no finding: the flows of request input the reading followed that stopped short of a
    // sink, each with its last step where it stopped (a function the analyser does not know, a
    // sanitiser), so a miss can be read. Longest first, one for each place a flow stopped, at
    // most kMaxStoppedFlows.
    std::vector<std::vector<TFlowStep>> Stopped;
    bool Complete = true;  // false: a bound stopped the reading before the end
};

// How much of a file the analyser reads: what the quick look lets through, or the whole file
// (up to kMaxAnalysedBytes) when a signature hit asks whether its flow is real.
enum class TReading : std::uint8_t { AfterQuickLook, Whole };

// Analyses `content`, the whole file (only its first kMaxAnalysedBytes are read), as code of
// `language` (LanguageOfName); nothing is found in a language the analyser does not read.
TAnalysis AnalyseScript(std::string_view content, TLanguages language, TReading reading = TReading::AfterQuickLook);

}  // namespace webward::analysis
