// The rules that every entry name keeps, written once: the stub's core
// refuses a name that breaks one before anything of its entry is written,
// and the builder refuses to put such a name into a self-extractor, naming
// the rule. Both build this file.
//
// The rules are those that keep every name inside the unzip folder and a
// plain file name for Windows: not empty; no control character and none of
// the characters that Windows refuses in a name (< > " | ? *); no leading
// separator (absolute, or a UNC name); no ":" (a drive letter, an alternate
// data stream); no component ".." or of dots and blanks only, none that
// ends in a dot or a blank (Windows drops those, where a \\?\ path keeps
// them); no device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9 with the
// superscript digits 1-3 too, CONIN$, CONOUT$; any case, with or without
// an extension) as any component. "/" and "\" are both separators.
#pragma once
#include <stdint.h>

// The longest stored entry name, in bytes: a longer one is refused before
// it is read (the stub) or written (the builder).
enum : uint32_t { NAME_LENGTH_MAX = 200 };

// The rules, in the order in which a name is checked against them.
enum NameRule : uint8_t {
  NAME_RULES_KEPT = 0,
  NAME_EMPTY,
  NAME_CONTROL_CHARACTER,
  NAME_FORBIDDEN_CHARACTER,
  NAME_ABSOLUTE,
  NAME_DRIVE_LETTER,
  NAME_COLON,
  NAME_PARENT_COMPONENT,
  NAME_DOTS_AND_BLANKS_ONLY,
  NAME_TRAILING_DOT_OR_BLANK,
  NAME_DEVICE,
  // The name as a program that reads it through the ANSI code page sees it
  // (FoldBestFit) has a separator that the name lacks.
  NAME_LOOKALIKE_SEPARATOR,
  NAME_RULE_COUNT,
};

// Where in a name a rule was broken: the component, for a message.
struct NamePart {
  uint32_t start;
  uint32_t length;
};

// The first rule that the NUL-ended `name` (UTF-8) breaks, or
// NAME_RULES_KEPT; *part (if given) receives the offending component.
// Without `characters`, the characters that Windows refuses are not looked
// at (a name's form through the code page has "?" for every character the
// code page lacks).
NameRule BrokenNameRule(const char* name, NamePart* part = nullptr, bool characters = true);
// The same for an entry name shorter than `NAME_FOLD_SIZE` bytes, then for
// the name as a program that reads it through the ANSI code page sees it
// (each look-alike as what it looks like: two fullwidth full stops are
// "..", a fullwidth "CON" a device), which must moreover have no separator
// that the name lacks. The default character "?" that a missing character
// becomes is one that no rule looks at.
enum : uint32_t { NAME_FOLD_SIZE = 1024 };
NameRule BrokenEntryNameRule(const char* name);

// What breaking each rule means, for the builder's messages ("is empty",
// "is absolute", ...); the stub does not use them.
extern const char* const kNameRuleTexts[NAME_RULE_COUNT];
