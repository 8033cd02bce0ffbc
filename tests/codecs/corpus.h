// Test inputs: generated patterns and files of this machine read at run time.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

struct NamedInput {
  std::string name;
  Bytes data;
};

Bytes RandomBytes(size_t n, uint32_t seed);
// English-like text: words drawn from a small vocabulary.
Bytes TextBytes(size_t n, uint32_t seed);
// Up to n bytes of the first readable file among a few system programs
// (generated machine-code-like bytes if none is readable).
Bytes BinaryBytes(size_t n);
// Up to n bytes of system text documents (generated text if none).
Bytes SystemText(size_t n);
// Data whose best matches sit exactly 32768 bytes back.
Bytes FarMatches(size_t n, uint32_t seed);
// A run that crosses the 32 KiB window wrap: 32700 bytes of text, then 600
// copies of one byte.
Bytes RunAcrossWrap();
// The standard differential set (moderate sizes).
std::vector<NamedInput> DifferentialInputs();

// A whole file's bytes (empty when it cannot be read), and a file written
// with exactly these bytes.
Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& b);
// A fresh folder under the system's temporary folder, named from `prefix`
// ("tarvok-aes" gives tarvok-aes-XXXXXX); empty when it cannot be made.
std::string MakeScratchFolder(const char* prefix);
