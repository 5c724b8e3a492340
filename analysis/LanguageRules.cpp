/*
 * Tells the analysis, by name, what a call or variable means: request input, folding, cleaning, a
 * sink, or a file, database or network action. The query functions pick a static table by dialect
 * and kind of call and look the name up exactly, so call names must arrive in lower case. The
 * queries are independent: PHP's copy is a file-write sink to FunctionRule and a move to
 * FileActionOf. KnownObject gives object names of the kind MethodRule compares with a rule's
 * receiver. Tables never change once built, so returned pointers and views stay valid while the
 * program runs.
 */
#include "analysis/LanguageRules.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/GbkText.h"

namespace webward::analysis {
namespace {

using TTable = std::unordered_map<std::string_view, TCallRule>;
using A = TAction;

// A row holds an action and, where given, the zero-based positions of the arguments it concerns,
// in PHP's own parameter order. mcrypt_decrypt(cipher, key, data, mode) has its data at 2, and
// str_replace(search, replace, subject) its subject at 2. File writes give the path first and the
// content second: file_put_contents(path, data) is 0, 1, while copy(from, to) is 1, 0. Callback
// rows point at the callable, which usort(array, callback) has at 1 and array_udiff has last.
const TTable& PhpFunctions() {
    // Built once, on the first call; another thread that arrives meanwhile waits for it. The keys
    // are views of string literals, so the table copies no names and none of them can dangle.
    static const TTable table = {
        // request input
        {"getallheaders", {A::Source}},
        {"apache_request_headers", {A::Source}},
        {"filter_input", {A::Source}},
        {"filter_input_array", {A::Source}},
        {"extract", {A::Extract}},
        {"import_request_variables", {A::Extract}},
        {"parse_str", {A::Extract}},
        // values passed on as they are
        {"strval", {A::Passthrough}},
        {"html_entity_decode", {A::FoldHtml}},
        {"htmlspecialchars_decode", {A::FoldHtml}},
        {"current", {A::Passthrough}},
        {"key", {A::Passthrough}},
        {"array_key_first", {A::Passthrough}},
        {"array_key_last", {A::Passthrough}},
        {"array_keys", {A::Passthrough}},
        {"reset", {A::Passthrough}},
        {"end", {A::Passthrough}},
        {"array_pop", {A::Passthrough}},
        {"array_shift", {A::Passthrough}},
        {"array_values", {A::Passthrough}},
        {"array_slice", {A::FoldListSlice}},
        {"array_reverse", {A::FoldListReverse}},
        {"array_merge", {A::FoldListMerge}},
        {"array_diff", {A::FoldListDiff}},
        {"str_repeat", {A::FoldRepeat}},
        {"stream_get_contents", {A::Passthrough}},
        {"fread", {A::Passthrough}},
        {"fgets", {A::Passthrough}},
        {"file_get_contents", {A::Passthrough}},
        {"trim", {A::FoldTrim}},
        {"ltrim", {A::FoldTrim}},
        {"rtrim", {A::FoldTrim}},
        {"chop", {A::FoldTrim}},
        // ciphers: what an encrypted client sends, deciphered
        {"openssl_decrypt", {A::Decrypt, 0}},
        {"mcrypt_decrypt", {A::Decrypt, 2}},
        {"mdecrypt_generic", {A::Decrypt, 1}},
        {"sodium_crypto_secretbox_open", {A::Decrypt, 0}},
        // folding
        {"base64_decode", {A::FoldBase64}},
        {"hex2bin", {A::FoldHex}},
        {"urldecode", {A::FoldUrl}},
        {"rawurldecode", {A::FoldRawUrl}},
        {"str_rot13", {A::FoldRot13}},
        {"strrev", {A::FoldReverse}},
        {"gzinflate", {A::FoldInflate}},
        {"gzuncompress", {A::FoldUncompress}},
        {"gzdecode", {A::FoldGzdecode}},
        {"stripslashes", {A::FoldStripSlashes}},
        {"str_replace", {A::FoldReplace, 2}},
        {"str_ireplace", {A::FoldReplaceNoCase, 2}},
        {"ereg_replace", {A::FoldEreg, 2}},
        {"eregi_replace", {A::FoldEregNoCase, 2}},
        {"strtr", {A::FoldTranslate}},
        {"substr", {A::FoldSubstr}},
        {"strpos", {A::FoldPosition}},
        {"stripos", {A::FoldPositionNoCase}},
        {"mb_substr", {A::FoldSubstr}},
        {"strtolower", {A::FoldLower}},
        {"strtoupper", {A::FoldUpper}},
        {"ucfirst", {A::FoldUcfirst}},
        {"ucwords", {A::FoldUcfirst}},
        {"chr", {A::FoldChr}},
        {"implode", {A::FoldImplode}},
        {"explode", {A::FoldSplit, 1}},
        {"str_split", {A::FoldChunks}},
        {"join", {A::FoldImplode}},
        {"pack", {A::FoldPack, 1}},
        {"sprintf", {A::FoldFormat}},
        {"vsprintf", {A::FoldFormat}},
        // no input left in the result
        {"intval", {A::Sanitize}},
        {"floatval", {A::Sanitize}},
        {"boolval", {A::Sanitize}},
        {"escapeshellarg", {A::Sanitize}},
        {"escapeshellcmd", {A::Sanitize}},
        {"htmlspecialchars", {A::Sanitize}},
        {"htmlentities", {A::Sanitize}},
        {"strip_tags", {A::Sanitize}},
        {"md5", {A::Sanitize}},
        {"sha1", {A::Sanitize}},
        {"crc32", {A::Sanitize}},
        {"hash", {A::Sanitize}},
        {"hash_hmac", {A::Sanitize}},
        {"strlen", {A::Sanitize}},
        {"count", {A::Sanitize}},
        {"sizeof", {A::Sanitize}},
        {"isset", {A::Sanitize}},
        {"empty", {A::Sanitize}},
        {"is_numeric", {A::Sanitize}},
        {"is_array", {A::Sanitize}},
        {"is_string", {A::Sanitize}},
        {"in_array", {A::Sanitize}},
        {"array_key_exists", {A::Sanitize}},
        {"preg_match", {A::Sanitize}},
        {"preg_quote", {A::Sanitize}},
        {"json_encode", {A::Sanitize}},
        {"urlencode", {A::Sanitize}},
        {"rawurlencode", {A::Sanitize}},
        {"addslashes", {A::Sanitize}},
        {"quotemeta", {A::Sanitize}},
        {"mysql_real_escape_string", {A::Sanitize}},
        {"mysqli_real_escape_string", {A::Sanitize}},
        {"abs", {A::Sanitize}},
        {"round", {A::Sanitize}},
        {"number_format", {A::Sanitize}},
        {"date", {A::Sanitize}},
        {"strcmp", {A::Sanitize}},
        {"strpos", {A::Sanitize}},
        {"stripos", {A::Sanitize}},
        {"function_exists", {A::Sanitize}},
        {"is_callable", {A::Sanitize}},
        {"method_exists", {A::Sanitize}},
        {"file_exists", {A::Sanitize}},
        {"is_file", {A::Sanitize}},
        {"is_dir", {A::Sanitize}},
        // code
        {"eval", {A::SinkCode}},
        {"assert", {A::SinkCode}},
        {"create_function", {A::SinkCode, kAnyArg}},
        {"preg_replace", {A::SinkPregReplace}},
        {"preg_filter", {A::SinkPregReplace}},
        // commands
        {"system", {A::SinkCommand}},
        {"exec", {A::SinkCommand}},
        {"passthru", {A::SinkCommand}},
        {"shell_exec", {A::SinkCommand}},
        {"popen", {A::SinkCommand}},
        {"proc_open", {A::SinkCommand}},
        {"pcntl_exec", {A::SinkCommand}},
        {"expect_popen", {A::SinkCommand}},
        // functions that call the function they are given
        {"call_user_func", {A::SinkCallback}},
        {"call_user_func_array", {A::SinkCallback}},
        {"forward_static_call", {A::SinkCallback}},
        {"forward_static_call_array", {A::SinkCallback}},
        {"array_map", {A::SinkCallback}},
        {"array_filter", {A::SinkCallback, 1}},
        {"array_walk", {A::SinkCallback, 1}},
        {"array_walk_recursive", {A::SinkCallback, 1}},
        {"array_reduce", {A::SinkCallback, 1}},
        {"usort", {A::SinkCallback, 1}},
        {"uasort", {A::SinkCallback, 1}},
        {"uksort", {A::SinkCallback, 1}},
        {"array_udiff", {A::SinkCallback, kLastArg}},
        {"array_uintersect", {A::SinkCallback, kLastArg}},
        {"array_diff_ukey", {A::SinkCallback, kLastArg}},
        {"array_intersect_ukey", {A::SinkCallback, kLastArg}},
        {"array_udiff_assoc", {A::SinkCallback, kLastArg}},
        {"array_udiff_uassoc", {A::SinkCallback, kLastArg}},
        {"array_uintersect_assoc", {A::SinkCallback, kLastArg}},
        {"array_uintersect_uassoc", {A::SinkCallback, kLastArg}},
        {"array_intersect_uassoc", {A::SinkCallback, kLastArg}},
        {"array_diff_uassoc", {A::SinkCallback, kLastArg}},
        {"register_shutdown_function", {A::SinkCallback}},
        {"register_tick_function", {A::SinkCallback}},
        {"header_register_callback", {A::SinkCallback}},
        {"ob_start", {A::SinkCallback}},
        {"preg_replace_callback", {A::SinkCallback, 1}},
        {"mb_ereg_replace_callback", {A::SinkCallback, 1}},
        {"iterator_apply", {A::SinkCallback, 1}},
        {"set_error_handler", {A::SinkCallback}},
        {"set_exception_handler", {A::SinkCallback}},
        {"spl_autoload_register", {A::SinkCallback}},
        // files
        {"file_put_contents", {A::SinkFileWrite, 0, 1}},
        {"fwrite", {A::SinkFileWrite, 0, 1}},
        {"fputs", {A::SinkFileWrite, 0, 1}},
        {"move_uploaded_file", {A::SinkStoreUpload, 1, 0}},
        {"copy", {A::SinkFileWrite, 1, 0}},
    };
    return table;
}

// Positions follow Basic's parameter order, which can differ from PHP's for the same action:
// Split(text, separator) has its text at 0, PHP's explode(separator, text) at 1. CreateObject,
// Eval and ExecuteGlobal stand here for plain calls and again in Methods() for calls on an object,
// such as Server.CreateObject, so a change to one usually needs the other.
const TTable& BasicFunctions() {
    static const TTable table = {
        {"execute", {A::SinkCode}},
        {"executeglobal", {A::SinkCode}},
        {"eval", {A::SinkCode}},
        {"createobject", {A::MakeObject}},
        {"chr", {A::FoldChr}},
        {"chrw", {A::FoldChr}},
        {"chrb", {A::FoldChr}},
        {"strreverse", {A::FoldReverse}},
        {"replace", {A::FoldReplaceNoCase}},
        {"mid", {A::FoldMid}},
        {"left", {A::FoldLeft}},
        {"right", {A::FoldRight}},
        {"lcase", {A::FoldLower}},
        {"ucase", {A::FoldUpper}},
        {"trim", {A::FoldTrim}},
        {"ltrim", {A::FoldTrim}},
        {"rtrim", {A::FoldTrim}},
        {"unescape", {A::FoldRawUrl}},
        {"cstr", {A::Passthrough}},
        {"join", {A::FoldImplode}},
        {"split", {A::FoldSplit, 0}},
        {"array", {A::FoldArray}},
        {"cint", {A::Sanitize}},
        {"clng", {A::Sanitize}},
        {"cdbl", {A::Sanitize}},
        {"cbool", {A::Sanitize}},
        {"len", {A::Sanitize}},
        {"isnumeric", {A::Sanitize}},
        {"isempty", {A::Sanitize}},
        {"isnull", {A::Sanitize}},
        {"isarray", {A::Sanitize}},
        {"instr", {A::Sanitize}},
        {"ubound", {A::Sanitize}},
        {"asc", {A::Sanitize}},
        {"ascw", {A::Sanitize}},
    };
    return table;
}

// The table for each dialect that is neither PHP nor Basic. It is short because the library calls
// of these languages are mostly methods, which Methods() covers. JavaScript's Function takes
// parameter names first and the body last, so in Function("a", "return a") the code is argument 1;
// hence kLastArg and not a fixed position.
const TTable& CLikeFunctions() {
    static const TTable table = {
        {"eval", {A::SinkCode}},
        {"function", {A::SinkCode, kLastArg}},
        {"unescape", {A::FoldRawUrl}},
        {"decodeuricomponent", {A::FoldRawUrl}},
        {"decodeuri", {A::FoldRawUrl}},
        {"atob", {A::FoldBase64}},
        {"parseint", {A::Sanitize}},
        {"parsefloat", {A::Sanitize}},
        {"escape", {A::Sanitize}},
        {"encodeuricomponent", {A::Sanitize}},
    };
    return table;
}

// Methods, for every dialect: the .NET library is the same from C#, VB.NET and JScript.NET, and
// classic ASP's objects are reached by method calls too.
const TTable& Methods() {
    // The fourth value limits a rule to calls on the named objects, with "|" between alternatives;
    // kNoArg fills the third place where there is no second argument to name. Common method names
    // need this limit: start counts as a command only on "process" and load as class loading only
    // on "assembly", or ordinary calls of the same name would become sinks. A rule without a
    // receiver, such as eval, holds for every object.
    static const TTable table = {
        // request input (JSP's request object; ASP and ASP.NET use members, see the analyser)
        {"getparameter", {A::Source, 0, kNoArg, "request"}},
        {"getparametervalues", {A::Source, 0, kNoArg, "request"}},
        {"getparametermap", {A::Source, 0, kNoArg, "request"}},
        {"getparameternames", {A::Source, 0, kNoArg, "request"}},
        {"getheader", {A::Source, 0, kNoArg, "request"}},
        {"getheaders", {A::Source, 0, kNoArg, "request"}},
        {"getinputstream", {A::Source, 0, kNoArg, "request"}},
        {"getreader", {A::Source, 0, kNoArg, "request"}},
        {"getpart", {A::Source, 0, kNoArg, "request"}},
        {"getparts", {A::Source, 0, kNoArg, "request"}},
        {"getcookies", {A::Source, 0, kNoArg, "request"}},
        {"getquerystring", {A::Source, 0, kNoArg, "request"}},
        {"binaryread", {A::Source, 0, kNoArg, "request"}},
        // objects
        {"createobject", {A::MakeObject}},
        {"getruntime", {A::MakeObject}},
        {"getenginebyname", {A::MakeObject}},
        {"getenginebyextension", {A::MakeObject}},
        {"getenginebymimetype", {A::MakeObject}},
        {"getdecoder", {A::MakeObject}},
        {"getmimedecoder", {A::MakeObject}},
        {"geturldecoder", {A::MakeObject}},
        {"getsession", {A::MakeObject}},
        {"getrequest", {A::MakeObject}},
        {"getclassloader", {A::MakeObject}},
        // passed on
        {"mappath", {A::Passthrough}},
        {"tostring", {A::Passthrough}},
        {"getbytes", {A::Passthrough}},
        {"tochararray", {A::Passthrough}},
        {"toarray", {A::Passthrough}},
        {"readline", {A::Passthrough}},
        {"readtoend", {A::Passthrough}},
        {"readallbytes", {A::Passthrough}},
        {"getstring", {A::Passthrough}},
        {"valueof", {A::Passthrough}},
        {"get", {A::Passthrough}},
        {"getvalue", {A::Passthrough}},
        {"getvalues", {A::Passthrough}},
        {"aslist", {A::Passthrough}},
        {"getfilename", {A::Passthrough}},
        {"getsubmittedfilename", {A::Passthrough}},
        {"trim", {A::FoldTrim}},
        {"strip", {A::FoldTrim}},
        // an XSL stylesheet compiled: its extension functions run code (Xalan's java: calls)
        {"newtransformer", {A::SinkCode, 0}},
        {"newtemplates", {A::SinkCode, 0}},
        // ciphers (javax.crypto's Cipher, .NET's ICryptoTransform): the bytes deciphered
        {"dofinal", {A::Decrypt, 0}},
        {"transformfinalblock", {A::Decrypt, 0}},
        // folding
        {"decode", {A::FoldBase64, 0, kNoArg, "base64decoder"}},
        {"decodebuffer", {A::FoldBase64}},
        {"parsebase64binary", {A::FoldBase64}},
        {"decodebase64", {A::FoldBase64}},
        {"frombase64string", {A::FoldBase64}},
        {"urldecode", {A::FoldUrl}},
        {"replace", {A::FoldReplace, kLastArg}},
        {"substring", {A::FoldSubstring}},
        {"tolowercase", {A::FoldLower}},
        {"touppercase", {A::FoldUpper}},
        {"tolower", {A::FoldLower}},
        {"toupper", {A::FoldUpper}},
        {"reverse", {A::FoldReverse}},
        {"concat", {A::FoldConcat}},
        {"combine", {A::FoldConcat}},  // Path.Combine(folder, name)
        {"append", {A::FoldConcat}},
        {"fromcharcode", {A::FoldChr, kAnyArg}},
        {"format", {A::FoldFormat}},
        // no input left
        {"parseint", {A::Sanitize}},
        {"parselong", {A::Sanitize}},
        {"parse", {A::Sanitize}},
        {"toint32", {A::Sanitize}},
        {"toint64", {A::Sanitize}},
        {"htmlencode", {A::Sanitize}},
        {"urlencode", {A::Sanitize}},
        {"encode", {A::Sanitize}},
        {"escapehtml4", {A::Sanitize}},
        {"length", {A::Sanitize}},
        {"size", {A::Sanitize}},
        {"equals", {A::Sanitize}},
        {"equalsignorecase", {A::Sanitize}},
        {"isempty", {A::Sanitize}},
        {"contains", {A::Sanitize}},
        {"startswith", {A::Sanitize}},
        {"endswith", {A::Sanitize}},
        {"indexof", {A::Sanitize}},
        {"hashcode", {A::Sanitize}},
        {"exists", {A::Sanitize}},
        // code
        {"eval", {A::SinkCode}},
        {"compileassemblyfromsource", {A::SinkCode, kAnyArg}},
        {"executeglobal", {A::SinkCode}},
        // the script control runs the code it is given in the language it is set to
        {"addcode", {A::SinkCode, 0, kNoArg, "msscriptcontrol.scriptcontrol"}},
        {"executestatement", {A::SinkCode, 0, kNoArg, "msscriptcontrol.scriptcontrol"}},
        // commands
        {"exec", {A::SinkCommand, kAnyArg, kNoArg, "runtime|wscript.shell"}},
        {"run", {A::SinkCommand, 0, kNoArg, "wscript.shell"}},
        {"shellexecute", {A::SinkCommand, kAnyArg, kNoArg, "shell.application"}},
        {"start", {A::SinkCommand, kAnyArg, kNoArg, "process"}},
        {"command", {A::SinkCommand, kAnyArg, kNoArg, "processbuilder"}},
        // classes
        {"defineclass", {A::SinkClassLoad, kAnyArg}},
        {"forname", {A::SinkClassLoad, 0, kNoArg, "class"}},
        {"load", {A::SinkClassLoad, 0, kNoArg, "assembly"}},
        {"lookup", {A::SinkLookup, 0, kNoArg, "initialcontext|naming"}},  // JNDI, and RMI's registry
        // files
        {"saveas", {A::SinkFileWrite, 0}},
        {"savetofile", {A::SinkFileWrite, 0, kNoArg, "adodb.stream"}},
        {"createtextfile", {A::SinkFileWrite, 0, kNoArg, "scripting.filesystemobject"}},
        {"writealltext", {A::SinkFileWrite, 0, 1, "file"}},
        {"createtext", {A::SinkFileWrite, 0, kNoArg, "file"}},  // a StreamWriter on the path
        {"appendtext", {A::SinkFileWrite, 0, kNoArg, "file"}},
        {"writeallbytes", {A::SinkFileWrite, 0, 1, "file"}},
        {"appendalltext", {A::SinkFileWrite, 0, 1, "file"}},
        {"write", {A::SinkFileWrite, 0, 1, "files"}},
    };
    return table;
}

// Constructors: "new X(...)".
const TTable& Constructors() {
    // Kept apart from the functions and methods because a class name can mean something else
    // there: "string" as a constructor passes its bytes on. Where an argument's place varies
    // between overloads, as with the command passed to ProcessBuilder, kAnyArg covers them.
    // Wrappers such as StringReader and StreamSource have to pass their argument on, or the flow
    // would end before the newTransformer or newTemplates call that is a sink.
    static const TTable table = {
        {"processbuilder", {A::SinkCommand, kAnyArg}},
        {"processstartinfo", {A::SinkCommand, kAnyArg}},
        {"fileoutputstream", {A::SinkFileWrite, 0}},
        {"filewriter", {A::SinkFileWrite, 0}},
        {"randomaccessfile", {A::SinkFileWrite, 0}},
        {"streamwriter", {A::SinkFileWrite, 0}},
        {"filestream", {A::SinkFileWrite, 0}},
        {"string", {A::Passthrough}},
        {"objectinputstream", {A::Passthrough}},  // what it reads: readObject (AnalyserCalls)
        // the sources and readers of XML and text, which carry what they read
        {"streamsource", {A::Passthrough}},
        {"inputsource", {A::Passthrough}},
        {"stringreader", {A::Passthrough}},
        {"file", {A::FoldConcat}},  // java.io.File names the path it is given (parent and child joined)
        {"stringbuilder", {A::FoldConcat}},
        {"stringbuffer", {A::FoldConcat}},
        {"activexobject", {A::MakeObject}},
        {"urlclassloader", {A::SinkClassLoad, kAnyArg}},
    };
    return table;
}

// Maps a class name, or a method that hands out an object, to the object name used in the
// receivers of Methods(). For Runtime.getRuntime().exec(x), "getruntime" gives "runtime", one of
// the two receivers of the exec rule. The three decoder getters share "base64decoder", so one
// decode rule serves them. A value here must be spelled exactly like the receiver in Methods(), or
// the rule will not match.
const std::unordered_map<std::string_view, std::string_view>& Objects() {
    static const std::unordered_map<std::string_view, std::string_view> table = {
        // constructed or named statically
        {"process", "process"},
        {"assembly", "assembly"},
        {"file", "file"},
        {"files", "files"},
        {"startinfo", "processstartinfo"},
        {"processstartinfo", "processstartinfo"},
        {"scriptenginemanager", "scriptenginemanager"},
        {"initialcontext", "initialcontext"},
        {"naming", "naming"},
        {"base64decoder", "base64decoder"},
        {"base64", "base64"},
        {"class", "class"},
        // what the object-making methods give
        {"getruntime", "runtime"},
        {"getenginebyname", "scriptengine"},
        {"getenginebyextension", "scriptengine"},
        {"getenginebymimetype", "scriptengine"},
        {"getdecoder", "base64decoder"},
        {"getmimedecoder", "base64decoder"},
        {"geturldecoder", "base64decoder"},
        {"getsession", "session"},
        {"getrequest", "request"},
        {"getclassloader", "classloader"},
    };
    return table;
}

}  // namespace

// Actions that end a flow, as opposed to those that start it, carry it on, fold it or clean it. An
// action not listed falls to the default and is no sink, so a new sink action must be added here
// or SinkFunctions will leave its functions out.
bool IsSinkAction(TAction action) {
    switch (action) {
        case A::SinkCode:
        case A::SinkCommand:
        case A::SinkCallback:
        case A::SinkInclude:
        case A::SinkFileWrite:
        case A::SinkStoreUpload:
        case A::SinkClassLoad:
        case A::SinkLookup:
        case A::SinkPregReplace: return true;
        default: return false;
    }
}

// Collects the sinks from the table FunctionRule would use, so the list and the rules cannot drift
// apart. Methods and constructors are not included. For a dialect outside PHP and Basic the result
// is just "eval" and "function". The order is that of a hash table and must not be relied on; a
// name occurs once, as keys are unique.
std::vector<std::string_view> SinkFunctions(TDialect dialect) {
    const TTable& table = dialect == TDialect::Php ? PhpFunctions() : IsBasic(dialect) ? BasicFunctions() : CLikeFunctions();
    std::vector<std::string_view> names;
    for (const auto& [name, rule] : table) {
        if (IsSinkAction(rule.Action)) names.push_back(name);
    }
    return names;
}

// The rule for a plain call, not one on an object. The same name can mean different things by
// dialect, so the table is chosen first; a dialect that is neither PHP nor Basic gets the C-like
// one. The null result means that nothing is known about the function, which differs from a
// Sanitize rule, where the result is known to carry no input.
const TCallRule* FunctionRule(TDialect dialect, std::string_view lowerName) {
    const TTable& table = dialect == TDialect::Php ? PhpFunctions() : IsBasic(dialect) ? BasicFunctions() : CLikeFunctions();
    const auto found = table.find(lowerName);
    // Points into the static table, so the caller may keep the pointer but does not own it.
    return found == table.end() ? nullptr : &found->second;
}

// The rule for a call on an object, where receiverObject is the name of what the method is called
// on, such as a value from KnownObject. An empty receiver still finds the rules that name none,
// but none of those limited to certain objects.
const TCallRule* MethodRule(TDialect dialect, std::string_view lowerName, std::string_view receiverObject) {
    // C# and VB.NET take a start and a length where Java and JavaScript take a start and an end:
    // on "abcdef", Substring(1, 3) is "bcd" in C# and "bc" in Java. The table has one row for the
    // name, so this check must come before the lookup. The rule is static because its address is
    // returned.
    static const TCallRule kCSharpSubstring{A::FoldSubstringLen};
    if (lowerName == "substring" && (dialect == TDialect::CSharp || dialect == TDialect::VBNet)) return &kCSharpSubstring;
    // PHP's static and object methods are its own code; only functions have rules there.
    if (dialect == TDialect::Php) return nullptr;
    const auto found = Methods().find(lowerName);
    if (found == Methods().end()) return nullptr;
    // A rule for named receivers applies to those alone ("a|b": either).
    if (!found->second.Receiver.empty()) {
        // Walks the alternatives from left to right. For exec, "runtime|wscript.shell" with the
        // receiver "wscript.shell" has its bar at 7: "runtime" does not match, eight bytes go, and
        // the rest is compared whole, since substr with npos runs to the end. Names are compared
        // in full, so "process" does not match "processbuilder".
        std::string_view names = found->second.Receiver;
        while (!names.empty()) {
            const std::size_t bar = names.find('|');
            if (names.substr(0, bar) == receiverObject) return &found->second;
            // The last name has no bar. Adding 1 to npos would wrap to 0, remove nothing and loop
            // forever, so the whole rest is removed instead.
            names.remove_prefix(bar == std::string_view::npos ? names.size() : bar + 1);
        }
        // The name is known but the object is not one of those named, and the call is treated like
        // one without a rule.
        return nullptr;
    }
    return &found->second;
}

// Takes no dialect: the class names of .NET, Java and JScript share one table, so a name added
// here applies to each of them.
const TCallRule* ConstructorRule(std::string_view lowerName) {
    const auto found = Constructors().find(lowerName);
    return found == Constructors().end() ? nullptr : &found->second;
}

// The dialect has no influence on the answer. An unknown name gives an empty view, which
// MethodRule accepts as a receiver that matches no named object.
std::string_view KnownObject(TDialect, std::string_view lowerName) {
    const auto found = Objects().find(lowerName);
    return found == Objects().end() ? std::string_view{} : found->second;
}

namespace {

// Apart from the other dialects' names because FileActionFunctions lists these keys. Being here
// does not replace a rule in PhpFunctions(): file_get_contents passes its value on there and
// counts as reading a file here.
const std::unordered_map<std::string_view, TFileAction>& PhpFileActions() {
    static const std::unordered_map<std::string_view, TFileAction> php = {
        {"opendir", kListFolder}, {"scandir", kListFolder}, {"glob", kListFolder}, {"dir", kListFolder},
        {"readfile", kReadFile}, {"file_get_contents", kReadFile}, {"file", kReadFile}, {"highlight_file", kReadFile},
        {"show_source", kReadFile}, {"unlink", kDeleteFile}, {"rmdir", kDeleteFile}, {"rename", kMoveFile},
        {"copy", kMoveFile}, {"mkdir", kMakeFolder}, {"chmod", kSetAttributes}, {"chown", kSetAttributes},
        {"touch", kSetAttributes}};
    return php;
}

}  // namespace

// The names without their actions, in no fixed order; FileActionOf gives the action for each.
std::vector<std::string_view> FileActionFunctions() {
    std::vector<std::string_view> names;
    for (const auto& [name, action] : PhpFileActions()) names.push_back(name);
    return names;
}

// What a file manager would do with the call. Copies and renames both count as kMoveFile, and
// WriteFile and TransmitFile count as reading, because in ASP.NET they send a file's content to
// the client.
TFileAction FileActionOf(TDialect dialect, std::string_view name, bool function) {
    // In PHP the file operations are functions, elsewhere they are methods or constructors, so the
    // flag must agree with the dialect. PHP's copy(a, b) goes on to the lookup, but $x->copy()
    // stops here, as does a plain copy(a, b) in another dialect.
    if (function != (dialect == TDialect::Php)) return kNoFileAction;
    // The scripting runtime's FileSystemObject and ADODB.Stream, .NET's File, Directory and their
    // Info classes, Java's File and streams: the names do not clash between them.
    static const std::unordered_map<std::string_view, TFileAction> others = {
        {"getfolder", kListFolder}, {"getfiles", kListFolder}, {"getdirectories", kListFolder},
        {"getfilesysteminfos", kListFolder}, {"enumeratefiles", kListFolder}, {"listfiles", kListFolder},
        {"opentextfile", kReadFile}, {"loadfromfile", kReadFile}, {"readalltext", kReadFile}, {"readallbytes", kReadFile},
        {"readalllines", kReadFile}, {"openread", kReadFile}, {"opentext", kReadFile}, {"writefile", kReadFile},
        {"transmitfile", kReadFile}, {"fileinputstream", kReadFile}, {"filereader", kReadFile},
        {"deletefile", kDeleteFile}, {"deletefolder", kDeleteFile}, {"delete", kDeleteFile},
        {"copyfile", kMoveFile}, {"copyfolder", kMoveFile}, {"movefile", kMoveFile}, {"movefolder", kMoveFile},
        {"move", kMoveFile}, {"copy", kMoveFile}, {"moveto", kMoveFile}, {"copyto", kMoveFile}, {"renameto", kMoveFile},
        {"createfolder", kMakeFolder}, {"createdirectory", kMakeFolder}, {"mkdir", kMakeFolder}, {"mkdirs", kMakeFolder},
        {"setattributes", kSetAttributes}, {"setlastwritetime", kSetAttributes}, {"setlastmodified", kSetAttributes}};
    const auto& table = dialect == TDialect::Php ? PhpFileActions() : others;
    const auto found = table.find(name);
    return found == table.end() ? kNoFileAction : found->second;
}

// Marks the PHP functions that need more than an action and argument positions can say. The answer
// comes on top of FunctionRule's: proc_open is a command sink there and ProcessOpen here,
// array_map a callback sink there and MapList here, so a caller interested in both has to ask
// both.
TLibraryCall LibraryCallOf(TDialect dialect, std::string_view name) {
    using L = TLibraryCall;
    if (dialect != TDialect::Php) return L::None;
    static const std::unordered_map<std::string_view, TLibraryCall> php = {
        {"escapeshellcmd", L::ShellEscape}, {"proc_open", L::ProcessOpen}, {"getcwd", L::WorkingFolder},
        {"dirname", L::FolderOf}, {"fopen", L::OpenFile}, {"mb_ereg_replace", L::EvaluatingReplace},
        {"mb_eregi_replace", L::EvaluatingReplace}, {"filter_var", L::FilterCallback}, {"filter_input", L::FilterCallback},
        {"getenv", L::Environment}, {"define", L::Define}, {"pcntl_exec", L::ShellArguments},
        {"exif_read_data", L::ImageMetadata}, {"read_exif_data", L::ImageMetadata}, {"iptcparse", L::ImageMetadata},
        {"array_map", L::MapList}};
    // The table comes first and the connection names are a fallback. No name is in both at
    // present; if one were added to both, the table's kind would win.
    if (const auto found = php.find(name); found != php.end()) return found->second;
    // Opening and reading give the same kind. A caller that must tell them apart can ask
    // IsConnectionOpen or IsConnectionRead itself.
    return IsConnectionOpen(name) || IsConnectionRead(name) ? L::Connection : L::None;
}

// Names of methods that put their argument into the object they are called on, so input given to
// list.add(x) is afterwards in the list. Only the name is tested: "append" is also a concatenation
// in Methods(), and the kind of object has to settle which one is meant.
bool FillsCollection(TDialect dialect, std::string_view name) {
    if (dialect == TDialect::Php || IsBasic(dialect)) return false;
    static const std::unordered_set<std::string_view> fills = {"add", "addall", "addelement", "addlast", "push",
                                                                "offer", "put", "append"};
    return fills.contains(name);
}

// Java's InputStream.read(buffer) and .NET's Stream.Read return a count and leave the data in the
// argument. Following only the returned value would lose the input, so these names are told apart
// from methods such as readLine, which return what they read.
bool ReadsIntoBuffer(TDialect dialect, std::string_view name) {
    return dialect != TDialect::Php && (name == "read" || name == "readfully" || name == "readbytes");
}

namespace {

// The one list behind both DatabaseConnectFunctions and the PHP table of DatabaseActionOf, so a
// function added here reaches both.
constexpr std::string_view kPhpConnectFunctions[] = {
    "mysql_connect", "mysql_pconnect", "mysqli_connect", "mysqli_real_connect", "pg_connect", "pg_pconnect",
    "mssql_connect", "sqlsrv_connect", "oci_connect", "odbc_connect"};

// Shared by ConnectionOpenFunctions and IsConnectionOpen, and through the latter by LibraryCallOf.
// The accept functions belong here because they too return a connected socket.
constexpr std::string_view kConnectionOpens[] = {"fsockopen", "pfsockopen", "stream_socket_client", "stream_socket_accept",
                                                 "socket_create", "socket_accept"};

}  // namespace

// A view of the constant array, which lives as long as the program; nothing is copied.
std::span<const std::string_view> DatabaseConnectFunctions() { return kPhpConnectFunctions; }

std::span<const std::string_view> ConnectionOpenFunctions() { return kConnectionOpens; }

// Tells whether a call connects to a database or hands it a statement. Calls that only prepare a
// statement, such as oci_parse, prepare and prepareStatement, count as kRunQuery, because the SQL
// text is given there and the later execute call no longer carries it. The constructors of .NET's
// command classes count for the same reason.
TDatabaseAction DatabaseActionOf(TDialect dialect, std::string_view name, bool function) {
    // Outside PHP only methods and constructors qualify. For PHP the flag changes nothing, since
    // one table holds functions such as mysql_query beside methods such as query.
    if (function && dialect != TDialect::Php) return kNoDatabaseAction;
    // Filled by a lambda that runs once, so that the names of kPhpConnectFunctions can be added in
    // a loop and the finished table still be const.
    static const std::unordered_map<std::string_view, TDatabaseAction> php = [] {
        std::unordered_map<std::string_view, TDatabaseAction> table = {
            // mysqli's and PDO's constructors, and mysqli's method.
            {"real_connect", kConnect}, {"mysqli", kConnect}, {"pdo", kConnect},
            {"mysql_query", kRunQuery}, {"mysql_unbuffered_query", kRunQuery}, {"mysql_db_query", kRunQuery},
            {"mysqli_query", kRunQuery}, {"mysqli_multi_query", kRunQuery}, {"mysqli_real_query", kRunQuery},
            {"pg_query", kRunQuery}, {"mssql_query", kRunQuery}, {"sqlsrv_query", kRunQuery}, {"oci_parse", kRunQuery},
            {"odbc_exec", kRunQuery}, {"query", kRunQuery}, {"multi_query", kRunQuery}, {"real_query", kRunQuery},
            {"exec", kRunQuery}, {"prepare", kRunQuery}};
        // emplace leaves an existing entry as it is, so a name already in the list above would
        // keep its action.
        for (const std::string_view connect : kPhpConnectFunctions) table.emplace(connect, kConnect);
        return table;
    }();
    // ADO's Connection and Recordset, ADO.NET's connections and commands, JDBC.
    static const std::unordered_map<std::string_view, TDatabaseAction> others = {
        {"sqlconnection", kConnect}, {"oledbconnection", kConnect}, {"odbcconnection", kConnect},
        {"mysqlconnection", kConnect}, {"oracleconnection", kConnect}, {"getconnection", kConnect},
        {"sqlcommand", kRunQuery}, {"oledbcommand", kRunQuery}, {"odbccommand", kRunQuery}, {"mysqlcommand", kRunQuery},
        {"oraclecommand", kRunQuery}, {"sqldataadapter", kRunQuery}, {"oledbdataadapter", kRunQuery},
        {"executequery", kRunQuery}, {"executeupdate", kRunQuery}, {"preparestatement", kRunQuery},
        {"addbatch", kRunQuery}};
    const auto& table = dialect == TDialect::Php ? php : others;
    const auto found = table.find(name);
    return found == table.end() ? kNoDatabaseAction : found->second;
}

// A plain search is enough for so short a list. The comparison is exact, so the name must be in
// lower case.
bool IsConnectionOpen(std::string_view name) {
    return std::find(std::begin(kConnectionOpens), std::end(kConnectionOpens), name) != std::end(kConnectionOpens);
}

// Several of these, such as fgets and fread, read ordinary files as well. The name alone does not
// prove a network read; that depends on where the handle came from, for instance a call that
// IsConnectionOpen accepts.
bool IsConnectionRead(std::string_view name) {
    return name == "fgets" || name == "fread" || name == "fgetc" || name == "stream_get_line" ||
           name == "stream_get_contents" || name == "socket_read" || name == "socket_recv";
}

namespace {

// Names that matter when a script builds or hides the name of what it calls. PHP's include and
// require are language constructs and so have no row in PhpFunctions(), and execute and
// executeglobal are Basic's. The list is independent of the sink rules, so a new sink does not
// appear here by itself.
constexpr std::string_view kDangerousCallees[] = {
    "assert", "eval", "system", "exec", "passthru", "shell_exec", "popen", "proc_open", "pcntl_exec",
    "create_function", "execute", "executeglobal", "include", "require"};

}  // namespace

// Takes only the complete name; BeginsDangerousCallee handles one that is still being put
// together.
bool IsDangerousCallee(std::string_view name) {
    return std::find(std::begin(kDangerousCallees), std::end(kDangerousCallees), name) != std::end(kDangerousCallees);
}

// Tells whether the text could still grow into one of the names, as when a script joins "sys" and
// "tem". The view is a copy, so removing the backslash does not affect the caller.
bool BeginsDangerousCallee(std::string_view text) {
    // PHP names a global function from the root namespace too: "\\system".
    if (text.starts_with('\\')) text.remove_prefix(1);
    // The name must be longer than the text: "sys" is accepted because of "system", while "system"
    // itself is not, as no longer name begins with it. "exec" is accepted, since "execute" goes on
    // from it. An empty text, or a lone backslash, is accepted too, because every name begins with
    // nothing.
    return std::any_of(std::begin(kDangerousCallees), std::end(kDangerousCallees),
                       [&](std::string_view name) { return name.size() > text.size() && name.starts_with(text); });
}

// Compares with the dollar sign and in the original case, because PHP's variable names are
// case-sensitive; a lowered name would not match. $_SERVER is absent since only some of its
// entries come from the client, and IsInputServerKey decides about those.
bool IsInputSuperglobal(std::string_view variable) {
    return variable == "$_GET" || variable == "$_POST" || variable == "$_REQUEST" || variable == "$_COOKIE" ||
           variable == "$_FILES" || variable == "$HTTP_GET_VARS" || variable == "$HTTP_POST_VARS" ||
           variable == "$HTTP_COOKIE_VARS" || variable == "$HTTP_RAW_POST_DATA" || variable == "$HTTP_POST_FILES";
}

// Server variables whose content the client chooses. ALL_HTTP and ALL_RAW are names from ASP's
// ServerVariables, so the test serves more than PHP.
bool IsInputServerKey(std::string_view key) {
    // Makes the test independent of case, as ASP's names are. "http_user_agent" is accepted
    // through the "HTTP_" prefix, while "HTTPS" lacks the underscore and "REMOTE_ADDR" is not
    // listed, so both are refused.
    const std::string upper = UpperCase(key);
    return upper.starts_with("HTTP_") || upper == "QUERY_STRING" || upper == "ALL_HTTP" || upper == "ALL_RAW";
}

}  // namespace webward::analysis
