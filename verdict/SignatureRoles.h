// What a signature's pattern is, beyond its name's risk wording: the level it names, whether it
// is only a word, and whether it ties request input to a call. The verdict asks these to decide
// what a hit needs before it moves a file; the publishing gate asks them too.
#pragma once

#include <string>
#include <string_view>

#include "engine/SignatureDatabase.h"

namespace webward {

// How serious a finding is, from clean to what protection quarantines.
enum class TLevel : std::uint8_t { Clean, Suspicious, Dangerous, Quarantine };

// The level a signature's name says: "危险文件" Quarantine, "危险" Dangerous, else Suspicious.
TLevel LevelOfName(std::string_view name);

// The word of a level in names: "危险文件", "危险", "可疑" (GBK); empty for Clean.
std::string_view LevelWord(TLevel level);

// The word of a level in machine output: "quarantine" (protection moves it), "dangerous" (a scan
// counts it), "suspicious" (counted with low risk on), "clean".
std::string_view LevelName(TLevel level);

// `name` with its risk wording replaced by that of `level`, for a hit that counts lower than
// its signature says: "危险文件-PHP大马" at Dangerous reads "危险-PHP大马".
std::string NameAtLevel(std::string_view name, TLevel level);

// The family a signature's name gives, its risk wording aside: "危险文件-PHP大马-c99" and
// "可疑-PHP大马-c99" are both "PHP大马-c99".
std::string FamilyOf(std::string_view name);

// True for a content signature whose pattern is one word or a phrase of words: a family's
// name, a banner, a variable's or a function's name ("c99shell", "mass mailer", "$sess_cookie",
// "function shell(", "case \"connect\":"), the syntax around the name aside. Such words turn up
// in benign text and code alike, and prove nothing alone.
bool IsBareWord(const TSignature& signature);

// True for a content signature that reads request input: input beside a call
// ("copy($_FILES[" ... "$_POST[", "filesize($_POST["), which holds only where the input reaches
// the call.
bool TiesRequestInput(const TSignature& signature);

// True when neither signature's pattern holds the other's: hits of both are two pieces of
// evidence, not one text found twice.
bool Independent(const TSignature& a, const TSignature& b);

}  // namespace webward
