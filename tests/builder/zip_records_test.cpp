// The builder's ZIP record reader on archives that other tools wrote: it
// reads the fields those tools put there, and a cut at any byte, a wrong
// signature or an offset past the end is reported without a read outside
// the bytes (every case reads from a heap buffer of exactly its size, and
// the host build runs with AddressSanitizer).
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/mksfx/zip_records.h"

namespace mksfx {
namespace {

// The descriptor at `at` against a central record's CRC and sizes.
DescriptorForm DescriptorAgainst(const ZipReader& zip, uint64_t at, const CentralRecord& c) {
  EntryValues v;
  CentralValues(c, v);
  return zip.Descriptor(at, c.crc, v);
}

struct Entry {
  const char* name;
  uint32_t crc, compressed, uncompressed, flags, method;
  uint32_t localCrc, localCompressed, localUncompressed;  // as the local header has them
};

struct Fixture {
  const char* made;
  Bytes zip;
  std::vector<Entry> entries;  // in central directory order, as Python's zipfile lists them
  uint32_t centralOffset;      // zipfile's start_dir
  std::string comment;
  DescriptorForm descriptor;  // after the data of entries with FLAG_DESCRIPTOR, if any
};

const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> fixtures = {
      {"Python zipfile: a deflated file, a folder and an archive comment",
       {0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x08, 0x00, 0x83, 0x18, 0x22, 0x50, 0x18, 0x18, 0x01, 0xda,
        0x0f, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x61, 0x2e, 0x74, 0x78, 0x74, 0xcb,
        0x48, 0xcd, 0xc9, 0xc9, 0x57, 0xc8, 0x40, 0x90, 0x5c, 0x19, 0x44, 0x88, 0x00, 0x00, 0x50, 0x4b, 0x03, 0x04,
        0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x83, 0x18, 0x22, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x64, 0x69, 0x72, 0x2f, 0x50, 0x4b, 0x01, 0x02, 0x14, 0x03,
        0x14, 0x00, 0x00, 0x00, 0x08, 0x00, 0x83, 0x18, 0x22, 0x50, 0x18, 0x18, 0x01, 0xda, 0x0f, 0x00, 0x00, 0x00,
        0x36, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01,
        0x00, 0x00, 0x00, 0x00, 0x61, 0x2e, 0x74, 0x78, 0x74, 0x50, 0x4b, 0x01, 0x02, 0x14, 0x03, 0x14, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x83, 0x18, 0x22, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01, 0x32, 0x00, 0x00,
        0x00, 0x64, 0x69, 0x72, 0x2f, 0x50, 0x4b, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x65,
        0x00, 0x00, 0x00, 0x54, 0x00, 0x00, 0x00, 0x04, 0x00, 0x6e, 0x6f, 0x74, 0x65},
       {{"a.txt", 0xda011818, 15, 54, 0, METHOD_DEFLATED, 0xda011818, 15, 54},
        {"dir/", 0, 0, 0, 0, METHOD_STORED, 0, 0, 0}},
       84,
       "note",
       DescriptorForm::MISMATCH},
      {"Info-ZIP zip writing to a pipe: extra fields, CRC and sizes in a signed descriptor",
       {0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x08, 0x00, 0x08, 0x00, 0x83, 0x18, 0x22, 0x50, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x0e, 0x00, 0x00, 0x00, 0x05, 0x00, 0x1c, 0x00, 0x73, 0x2e, 0x74, 0x78, 0x74, 0x55,
        0x54, 0x09, 0x00, 0x03, 0xa6, 0x5d, 0x0d, 0x5e, 0xfe, 0x1f, 0x1f, 0x6b, 0x75, 0x78, 0x0b, 0x00, 0x01, 0x04,
        0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x2b, 0x2e, 0x29, 0x4a, 0x4d, 0xcc, 0x4d, 0x4d, 0x51,
        0x28, 0x49, 0xad, 0x28, 0xe1, 0x02, 0x00, 0x50, 0x4b, 0x07, 0x08, 0xc2, 0x3b, 0x93, 0x56, 0x10, 0x00, 0x00,
        0x00, 0x0e, 0x00, 0x00, 0x00, 0x50, 0x4b, 0x01, 0x02, 0x1e, 0x03, 0x14, 0x00, 0x08, 0x00, 0x08, 0x00, 0x83,
        0x18, 0x22, 0x50, 0xc2, 0x3b, 0x93, 0x56, 0x10, 0x00, 0x00, 0x00, 0x0e, 0x00, 0x00, 0x00, 0x05, 0x00, 0x18,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xa4, 0x81, 0x00, 0x00, 0x00, 0x00, 0x73, 0x2e, 0x74,
        0x78, 0x74, 0x55, 0x54, 0x05, 0x00, 0x03, 0xa6, 0x5d, 0x0d, 0x5e, 0x75, 0x78, 0x0b, 0x00, 0x01, 0x04, 0x00,
        0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x50, 0x4b, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
        0x01, 0x00, 0x4b, 0x00, 0x00, 0x00, 0x5f, 0x00, 0x00, 0x00, 0x00, 0x00},
       {{"s.txt", 0x56933bc2, 16, 14, FLAG_DESCRIPTOR, METHOD_DEFLATED, 0, 0, 14}},
       95,
       "",
       DescriptorForm::SIGNED},
      {"Python zipfile writing to a pipe with ZIP64 forced: a 24-byte descriptor",
       {0x50, 0x4b, 0x03, 0x04, 0x2d, 0x00, 0x08, 0x00, 0x00, 0x00, 0x83, 0x18, 0x22, 0x50, 0x00, 0x00, 0x00,
        0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x07, 0x00, 0x14, 0x00, 0x62, 0x69, 0x67, 0x2e,
        0x74, 0x78, 0x74, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x50,
        0x4b, 0x07, 0x08, 0x77, 0x47, 0xdf, 0x8e, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x4b, 0x01, 0x02, 0x2d, 0x03, 0x2d, 0x00, 0x08, 0x00, 0x00,
        0x00, 0x83, 0x18, 0x22, 0x50, 0x77, 0x47, 0xdf, 0x8e, 0x0a, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00,
        0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00,
        0x00, 0x62, 0x69, 0x67, 0x2e, 0x74, 0x78, 0x74, 0x50, 0x4b, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01,
        0x00, 0x01, 0x00, 0x35, 0x00, 0x00, 0x00, 0x5b, 0x00, 0x00, 0x00, 0x00, 0x00},
       {{"big.txt", 0x8edf4777, 10, 10, FLAG_DESCRIPTOR, METHOD_STORED, 0, 0xFFFFFFFF, 0xFFFFFFFF}},
       91,
       "",
       DescriptorForm::ZIP64},
  };
  return fixtures;
}

// Every record of an intact fixture, as the reader sees it.
struct Records {
  EndRecord end;
  std::vector<CentralRecord> central;
  std::vector<LocalRecord> local;  // in central directory order
};

Records ReadAll(const Fixture& f) {
  Records r;
  const ZipReader zip(f.zip);
  EXPECT_EQ(RecordFault::NONE, zip.FindEnd(r.end));
  uint64_t at = r.end.centralOffset;
  for (uint32_t i = 0; i < r.end.entries; ++i) {
    CentralRecord c;
    EXPECT_EQ(RecordFault::NONE, zip.Central(at, c));
    LocalRecord l;
    EXPECT_EQ(RecordFault::NONE, zip.Local(c.localOffset, l));
    r.central.push_back(c);
    r.local.push_back(l);
    at += c.Size();
  }
  EXPECT_EQ(r.end.at, at) << "the central directory ends where the end record starts";
  return r;
}

uint32_t DescriptorFormSize(DescriptorForm form) {
  return form == DescriptorForm::SIGNED  ? SIGNED_DESCRIPTOR_SIZE
         : form == DescriptorForm::ZIP64 ? ZIP64_DESCRIPTOR_SIZE
                                         : DESCRIPTOR_SIZE;
}

// The CRC of an entry's data, stored or inflated with zlib.
uint32_t DataCrc(const uint8_t* data, uint32_t size, uint32_t method) {
  if (method == METHOD_STORED) return uint32_t(crc32(0, data, size));
  std::vector<uint8_t> out(1 << 16);
  z_stream z{};
  EXPECT_EQ(Z_OK, inflateInit2(&z, -MAX_WBITS));
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = size;
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(Z_STREAM_END, inflate(&z, Z_FINISH));
  uint32_t crc = uint32_t(crc32(0, out.data(), uInt(z.total_out)));
  inflateEnd(&z);
  return crc;
}

TEST(ZipRecords, ReadsWhatOtherToolsWrote) {
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.made);
    Records r = ReadAll(f);
    EXPECT_EQ(f.centralOffset, r.end.centralOffset);
    EXPECT_EQ(r.end.at - f.centralOffset, r.end.centralSize);
    EXPECT_EQ(f.entries.size(), r.end.entries);
    EXPECT_EQ(r.end.entries, r.end.entriesOnDisk);
    EXPECT_EQ(f.comment, std::string(r.end.comment.begin(), r.end.comment.end()));
    EXPECT_FALSE(r.end.NeedsZip64());
    ASSERT_EQ(f.entries.size(), r.central.size());
    const ZipReader zip(f.zip);
    for (size_t i = 0; i < f.entries.size(); ++i) {
      const Entry& want = f.entries[i];
      const CentralRecord& c = r.central[i];
      const LocalRecord& l = r.local[i];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(want.name, c.name);
      EXPECT_EQ(want.name, l.name);
      EXPECT_EQ(std::vector<uint32_t>({want.crc, want.compressed, want.uncompressed, want.flags, want.method}),
                std::vector<uint32_t>({c.crc, c.compressed, c.uncompressed, c.flags, c.method}));
      EXPECT_EQ(
          std::vector<uint32_t>({want.localCrc, want.localCompressed, want.localUncompressed, want.flags, want.method}),
          std::vector<uint32_t>({l.crc, l.compressed, l.uncompressed, l.flags, l.method}));
      ASSERT_TRUE(zip.Holds(l.DataStart(), c.compressed));
      EXPECT_EQ(want.crc, DataCrc(f.zip.data() + l.DataStart(), c.compressed, c.method));
      if (c.flags & FLAG_DESCRIPTOR) {
        EXPECT_EQ(f.descriptor, DescriptorAgainst(zip, l.DataStart() + c.compressed, c));
      }
    }
  }
}

// A fixture cut after `n` bytes, in a buffer of exactly that size.
TEST(ZipRecords, EveryCutIsReportedWithoutReadingPastIt) {
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.made);
    const Records whole = ReadAll(f);
    for (size_t n = 0; n <= f.zip.size(); ++n) {
      SCOPED_TRACE("cut after " + std::to_string(n) + " bytes");
      const Bytes cut(f.zip.begin(), f.zip.begin() + ptrdiff_t(n));
      const ZipReader zip(cut);
      auto expected = [&](uint64_t at, uint32_t fixed, uint64_t size) {
        return n < at + fixed  ? RecordFault::CUT_SHORT
               : n < at + size ? RecordFault::TAIL_CUT_SHORT
                               : RecordFault::NONE;
      };
      // The name is there exactly when its bytes are.
      auto expectedName = [&](uint64_t nameAt, const std::string& name) {
        return n < nameAt + name.size() ? std::string() : name;
      };
      for (size_t i = 0; i < whole.central.size(); ++i) {
        const CentralRecord& wc = whole.central[i];
        CentralRecord c;
        RecordFault fault = zip.Central(wc.at, c);
        EXPECT_EQ(expected(wc.at, CENTRAL_HEADER_SIZE, wc.Size()), fault);
        if (fault != RecordFault::CUT_SHORT) {
          EXPECT_EQ(wc.localOffset, c.localOffset);
          EXPECT_EQ(expectedName(wc.at + CENTRAL_HEADER_SIZE, wc.name), c.name);
        }
        const LocalRecord& wl = whole.local[i];
        LocalRecord l;
        fault = zip.Local(wl.at, l);
        EXPECT_EQ(expected(wl.at, LOCAL_HEADER_SIZE, wl.Size()), fault);
        if (fault != RecordFault::CUT_SHORT) {
          EXPECT_EQ(expectedName(wl.at + LOCAL_HEADER_SIZE, wl.name), l.name);
        }
        if (wc.flags & FLAG_DESCRIPTOR) {
          uint64_t at = wl.DataStart() + wc.compressed;
          DescriptorForm want = n < at + DESCRIPTOR_SIZE                    ? DescriptorForm::CUT_SHORT
                                : n < at + DescriptorFormSize(f.descriptor) ? DescriptorForm::MISMATCH
                                                                            : f.descriptor;
          EXPECT_EQ(want, DescriptorAgainst(zip, at, wc));
        }
      }
      EndRecord e;
      RecordFault fault = zip.End(whole.end.at, e);
      EXPECT_EQ(expected(whole.end.at, END_RECORD_SIZE, whole.end.Size()), fault);
      fault = zip.FindEnd(e);
      if (n < END_RECORD_SIZE) {
        EXPECT_EQ(RecordFault::CUT_SHORT, fault);
      } else if (n < whole.end.at + whole.end.Size()) {
        EXPECT_EQ(RecordFault::WRONG_SIGNATURE, fault) << "no end record whose comment fits";
      } else {
        EXPECT_EQ(RecordFault::NONE, fault);
        EXPECT_EQ(whole.end.at, e.at);
      }
    }
  }
}

TEST(ZipRecords, WrongSignaturesAndOffsetsPastTheEnd) {
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.made);
    const Records whole = ReadAll(f);
    for (uint32_t k = 0; k < SIGNATURE_SIZE; ++k) {
      auto flipped = [&](uint64_t at) {
        Bytes b = f.zip;
        b[at + k] ^= 0x20;
        return b;
      };
      for (const LocalRecord& w : whole.local) {
        const Bytes bad = flipped(w.at);
        LocalRecord l;
        EXPECT_EQ(RecordFault::WRONG_SIGNATURE, ZipReader(bad).Local(w.at, l));
      }
      for (const CentralRecord& w : whole.central) {
        const Bytes bad = flipped(w.at);
        CentralRecord c;
        EXPECT_EQ(RecordFault::WRONG_SIGNATURE, ZipReader(bad).Central(w.at, c));
      }
      const Bytes bad = flipped(whole.end.at);
      EndRecord e;
      EXPECT_EQ(RecordFault::WRONG_SIGNATURE, ZipReader(bad).End(whole.end.at, e));
      EXPECT_EQ(RecordFault::WRONG_SIGNATURE, ZipReader(bad).FindEnd(e));
    }

    const ZipReader zip(f.zip);
    const uint64_t size = f.zip.size(), far = std::numeric_limits<uint64_t>::max();
    for (uint64_t at : {size - 1, size, size + 1, far - END_RECORD_SIZE, far - 1, far}) {
      SCOPED_TRACE(at);
      LocalRecord l;
      CentralRecord c;
      EndRecord e;
      EXPECT_EQ(RecordFault::CUT_SHORT, zip.Local(at, l));
      EXPECT_EQ(RecordFault::CUT_SHORT, zip.Central(at, c));
      EXPECT_EQ(RecordFault::CUT_SHORT, zip.End(at, e));
      EXPECT_EQ(DescriptorForm::CUT_SHORT, DescriptorAgainst(zip, at, whole.central[0]));
      EXPECT_FALSE(zip.HasSignature(at, SIG_LOCAL));
      EXPECT_FALSE(zip.Holds(at, 2));
    }
    EXPECT_FALSE(zip.Holds(1, far));
  }
}

// The builder's rewrites of copied records: sizes into a local header and
// the local header's place into a central record, each with a ZIP64 field
// exactly where a value passes 32 bits (or the stub needs one to know a
// 24-byte descriptor), read back as the stub and the builder read them.
TEST(ZipRecords, Zip64FieldsWhereAndOnlyWhereNeeded) {
  const Fixture& f = Fixtures()[0];  // Python's a.txt, 15 bytes deflated from 54
  const ZipReader zip(f.zip);
  LocalRecord local;
  ASSERT_EQ(RecordFault::NONE, zip.Local(0, local));
  const Bytes header(f.zip.begin(), f.zip.begin() + ptrdiff_t(local.Size()));
  CentralRecord central;
  ASSERT_EQ(RecordFault::NONE, zip.Central(f.centralOffset, central));
  const Bytes record(f.zip.begin() + f.centralOffset, f.zip.begin() + ptrdiff_t(f.centralOffset + central.Size()));
  const uint64_t kFiveGiB = uint64_t(5) << 30, kSixGiB = uint64_t(6) << 30;

  struct LocalCase {
    const char* label;
    uint64_t compressed, uncompressed;
    bool zip64Descriptor, field;
  } locals[] = {
      {"fits", 15, 54, false, false},
      {"uncompressed past 4 GiB", 15, kFiveGiB, false, true},
      {"both past 4 GiB", kSixGiB, kFiveGiB, false, true},
      {"fits, but a ZIP64 descriptor follows", 15, 54, true, true},
  };
  for (const LocalCase& c : locals) {
    SCOPED_TRACE(c.label);
    EntryValues v;
    v.compressed = c.compressed;
    v.uncompressed = c.uncompressed;
    const Bytes out = LocalWithSizes(header, 0x12345678, v, c.zip64Descriptor);
    LocalRecord l;
    ASSERT_EQ(RecordFault::NONE, ZipReader(out).Local(0, l));
    EXPECT_EQ("a.txt", l.name);
    EXPECT_EQ(0x12345678u, l.crc);
    EXPECT_EQ(c.field, HasZip64Field(l));
    EXPECT_EQ(c.field, l.compressed == ZIP64_MARK_32 && l.uncompressed == ZIP64_MARK_32);
    EntryValues back;
    ASSERT_TRUE(LocalSizes(l, back));
    EXPECT_EQ(c.compressed, back.compressed);
    EXPECT_EQ(c.uncompressed, back.uncompressed);
  }

  struct CentralCase {
    const char* label;
    uint64_t compressed, uncompressed, offset;
    uint32_t fieldBytes;  // the ZIP64 field's data, 0 for none
  } centrals[] = {
      {"fits", 15, 54, 1000, 0},
      {"offset past 4 GiB", 15, 54, kSixGiB, 8},
      {"size and offset past 4 GiB", 15, kFiveGiB, kSixGiB, 16},
      {"everything past 4 GiB", kSixGiB, kFiveGiB, kSixGiB + 1, 24},
  };
  for (const CentralCase& c : centrals) {
    SCOPED_TRACE(c.label);
    EntryValues v;
    v.compressed = c.compressed;
    v.uncompressed = c.uncompressed;
    // Made from the record as it was, and from one that already had a
    // ZIP64 field for other values (an archive moved past 4 GiB and back).
    const Bytes wide = CentralWithPlace(record, EntryValues{kFiveGiB, kSixGiB, kSixGiB, 0}, kSixGiB);
    for (const Bytes* from : {&record, &wide}) {
      const Bytes out = CentralWithPlace(*from, v, c.offset);
      CentralRecord r;
      ASSERT_EQ(RecordFault::NONE, ZipReader(out).Central(0, r));
      EXPECT_EQ("a.txt", r.name);
      uint32_t at = 0, length = 0;
      EXPECT_EQ(c.fieldBytes != 0, FindExtraField(r.extra, EXTRA_ZIP64, at, length));
      if (c.fieldBytes) {
        EXPECT_EQ(c.fieldBytes, length);
      }
      EntryValues back;
      ASSERT_TRUE(CentralValues(r, back));
      EXPECT_EQ(c.compressed, back.compressed);
      EXPECT_EQ(c.uncompressed, back.uncompressed);
      EXPECT_EQ(c.offset, back.localOffset);
    }
  }
}

}  // namespace
}  // namespace mksfx
