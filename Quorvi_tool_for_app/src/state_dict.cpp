#include "state_dict.hpp"

#include <zip.h>

#include <bit>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>

#include "common/error.hpp"
#include "common/files.hpp"
#include "unpickler.hpp"

namespace quorvi {
namespace {

static_assert(std::endian::native == std::endian::little,
              "storage records are little-endian and are copied as they are");

// The format versions that the writer's own reader accepts; a file outside them is not one that
// torch.load would read either.
constexpr std::uint64_t kOldestVersion = 1;
constexpr std::uint64_t kNewestVersion = 10;

// The zip container, read through libzip over the bytes already in memory. Opening it with
// ZIP_CHECKCONS compares the central directory (its zip64 form when present, the same one that
// serves every lookup) with each record's local header and keeps every record inside the file;
// reading a record whole checks its CRC-32.
class ZipArchive {
 public:
  ZipArchive(std::string_view bytes, const std::string& where) : where_(where) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source != nullptr) {
      zip_.reset(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
      if (zip_ == nullptr) zip_source_free(source);
    }
    if (zip_ == nullptr) {
      const int code = zip_error_code_zip(&error);
      const std::string reason = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw_open_error(code, reason);
    }
    zip_error_fini(&error);
    index_records(bytes.size());
  }
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // The folder that holds every record, named after the file's stem when it was written: the
  // part of the first record's name before its first '/'.
  const std::string& folder() const { return folder_; }

  bool has(const std::string& name) const { return index_.contains(folder_ + "/" + name); }

  // The bytes of folder()/name, which must exist.
  std::string read(const std::string& name) const {
    const std::string full = folder_ + "/" + name;
    const zip_uint64_t at = index_.at(full);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip_.get(), at, 0, &stat) != 0)
      throw_read_error(full, zip_get_error(zip_.get()));
    zip_file_t* file = zip_fopen_index(zip_.get(), at, 0);
    if (file == nullptr) throw_read_error(full, zip_get_error(zip_.get()));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, zip_fclose);
    std::string content;
    try {
      content.resize(stat.size);
    } catch (const std::bad_alloc&) {
      throw Error("out of memory reading the record " + quoted_excerpt(full) + " of " + where_);
    }
    // The checksum is compared when the reader reaches the record's end, so one more read must
    // find that end: it also catches a record longer than its header says.
    std::size_t got = 0;
    for (;;) {
      char spare;
      char* into = got < content.size() ? content.data() + got : &spare;
      const std::size_t want = got < content.size() ? content.size() - got : 1;
      const zip_int64_t n = zip_fread(file, into, want);
      if (n < 0) throw_read_error(full, zip_file_get_error(file));
      if (n == 0) break;
      if (into == &spare)
        throw damaged("the record " + quoted_excerpt(full) + " is longer than declared");
      got += static_cast<std::size_t>(n);
    }
    if (got != content.size())
      throw damaged("the record " + quoted_excerpt(full) + " is cut short");
    return content;
  }

 private:
  Error damaged(const std::string& what) const { return Error(where_ + " is damaged: " + what); }

  [[noreturn]] void throw_open_error(int code, const std::string& reason) const {
    switch (code) {
      case ZIP_ER_NOZIP:
        throw damaged("the zip directory is missing (the file may be truncated)");
      case ZIP_ER_INCONS:
        throw damaged("the zip directory does not match the records' own headers");
      case ZIP_ER_MEMORY:
        throw Error("out of memory reading the zip directory of " + where_);
      default:
        throw damaged("the zip directory cannot be read (" + reason + ")");
    }
  }

  [[noreturn]] void throw_read_error(const std::string& name, zip_error_t* error) const {
    const std::string record = "the record " + quoted_excerpt(name);
    switch (zip_error_code_zip(error)) {
      case ZIP_ER_CRC:
        throw damaged(record + " does not match its checksum");
      case ZIP_ER_COMPNOTSUPP:
        throw damaged(record + " is compressed by a method other than deflate");
      case ZIP_ER_ENCRNOTSUPP:
      case ZIP_ER_NOPASSWD:
        throw damaged(record + " is encrypted");
      case ZIP_ER_MEMORY:
        throw Error("out of memory reading " + record + " of " + where_);
      default:
        throw damaged(record + " cannot be read (" + zip_error_strerror(error) + ")");
    }
  }

  // Names every record and bounds its sizes by the file's before anything is allocated for it.
  // Names are also compared without case: the writer's own reader looks them up that way, so two
  // names that differ only in case would make the two readers read different records.
  void index_records(std::size_t file_size) {
    const zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
    if (count <= 0) throw damaged("the zip archive holds no records");
    std::unordered_map<std::string, std::string> folded;
    for (zip_int64_t i = 0; i < count; ++i) {
      const auto at = static_cast<zip_uint64_t>(i);
      zip_stat_t stat;
      zip_stat_init(&stat);
      if (zip_stat_index(zip_.get(), at, ZIP_FL_ENC_RAW, &stat) != 0 || stat.name == nullptr) {
        throw damaged("the zip directory cannot be read (" +
                      std::string(zip_error_strerror(zip_get_error(zip_.get()))) + ")");
      }
      const std::string name = stat.name;
      if (stat.size > file_size || stat.comp_size > file_size) {
        throw damaged("the record " + quoted_excerpt(name) + " claims " +
                      std::to_string(std::max(stat.size, stat.comp_size)) +
                      " bytes, more than the file holds");
      }
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto [other, fresh] = folded.emplace(lower, name);
      if (!fresh) {
        throw damaged("it holds two records named " + quoted_excerpt(other->second) + " and " +
                      quoted_excerpt(name));
      }
      index_.emplace(name, at);
      if (i == 0) {
        const std::size_t slash = name.find('/');
        if (slash == std::string::npos) {
          throw damaged("its first record " + quoted_excerpt(name) + " is not inside a folder");
        }
        folder_ = name.substr(0, slash);
      }
    }
  }

  const std::string& where_;
  // Owned from the moment it is open, so that a refusal in the constructor closes it too.
  std::unique_ptr<zip_t, void (*)(zip_t*)> zip_{nullptr, zip_discard};
  std::string folder_;
  std::unordered_map<std::string, zip_uint64_t> index_;
};

struct Record {
  std::string bytes;
  StorageType type = StorageType::Float32;
};

float half_to_float(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000) << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1F;
  const std::uint32_t mantissa = half & 0x3FF;
  if (exponent == 0) {
    // Zero or subnormal: mantissa x 2^-24, exact in 32 bits.
    const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(magnitude) | sign);
  }
  if (exponent == 31) {
    // Infinity, or NaN with its payload kept and made quiet, as a hardware conversion gives it.
    const std::uint32_t quiet = mantissa != 0 ? 0x400000u : 0u;
    return std::bit_cast<float>(sign | 0x7F800000u | quiet | (mantissa << 13));
  }
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

float to_float(const unsigned char* element, StorageType type) {
  switch (type) {
    case StorageType::Float32: {
      float value;
      std::memcpy(&value, element, sizeof value);
      return value;
    }
    case StorageType::Float64: {
      double value;
      std::memcpy(&value, element, sizeof value);
      return static_cast<float>(value);
    }
    case StorageType::Float16: {
      std::uint16_t bits;
      std::memcpy(&bits, element, sizeof bits);
      return half_to_float(bits);
    }
    case StorageType::BFloat16: {
      std::uint16_t bits;
      std::memcpy(&bits, element, sizeof bits);
      return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16);
    }
  }
  return 0.0f;
}

// a * b, or false when it leaves the range of int64.
bool multiply(std::int64_t a, std::int64_t b, std::int64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}
bool add(std::int64_t a, std::int64_t b, std::int64_t& out) {
  return !__builtin_add_overflow(a, b, &out);
}

// Checks the view against its storage and copies it out in row-major order.
StoredTensor gather(const PickledEntry& entry, const Record& record, const std::string& where) {
  const TensorReference& t = entry.tensor;
  const std::string what = where + ": the entry " + quoted_excerpt(entry.name) + " ";
  const auto invalid = [&](const std::string& why) { return Error(what + why); };
  const std::size_t width = element_size(t.type);
  if (record.bytes.size() % width != 0 ||
      record.bytes.size() / width != static_cast<std::uint64_t>(t.storage_numel)) {
    throw invalid("declares a storage of " + std::to_string(t.storage_numel) + " elements of " +
                  std::to_string(width) + " bytes, but the record 'data/" + excerpt(t.storage_key) +
                  "' holds " + std::to_string(record.bytes.size()) + " bytes");
  }
  if (t.shape.size() != t.stride.size()) {
    throw invalid("has " + std::to_string(t.shape.size()) + " sizes but " +
                  std::to_string(t.stride.size()) + " strides");
  }
  if (t.storage_offset < 0) throw invalid("has a negative storage offset");
  std::int64_t count = 1;
  std::int64_t last = t.storage_offset;
  for (std::size_t d = 0; d < t.shape.size(); ++d) {
    if (t.shape[d] < 0 || t.stride[d] < 0) throw invalid("has a negative size or stride");
    std::int64_t reach = 0;
    if (!multiply(count, t.shape[d], count) ||
        (t.shape[d] > 0 &&
         (!multiply(t.shape[d] - 1, t.stride[d], reach) || !add(last, reach, last)))) {
      throw invalid("has sizes or strides beyond the range of 64-bit integers");
    }
  }
  if (count > 0 && last >= t.storage_numel) {
    throw invalid("reaches element " + std::to_string(last) + " of a storage of " +
                  std::to_string(t.storage_numel) + " elements");
  }
  // Distinct positions lie inside the storage, so this bounds the allocation by the record;
  // only a broadcast view (stride 0), which a state dictionary never holds, would exceed it.
  if (count > t.storage_numel) {
    throw invalid("has " + std::to_string(count) + " elements, more than its storage holds");
  }

  StoredTensor out{entry.name, t.shape, {}};
  out.values.reserve(static_cast<std::size_t>(count));
  const auto* bytes = reinterpret_cast<const unsigned char*>(record.bytes.data());
  std::vector<std::int64_t> index(t.shape.size(), 0);
  std::int64_t position = t.storage_offset;
  for (std::int64_t i = 0; i < count; ++i) {
    out.values.push_back(to_float(bytes + static_cast<std::size_t>(position) * width, t.type));
    // Next index in row-major order: the last dimension runs fastest.
    for (std::size_t d = t.shape.size(); d-- > 0;) {
      if (++index[d] < t.shape[d]) {
        position += t.stride[d];
        break;
      }
      position -= (t.shape[d] - 1) * t.stride[d];
      index[d] = 0;
    }
  }
  return out;
}

// The format version as the writer's reader parses it: leading blanks, then decimal digits.
void check_version(const ZipArchive& archive, const std::string& where) {
  const std::string name = archive.has(".data/version") ? ".data/version" : "version";
  if (!archive.has(name)) throw Error(where + " has no record 'version'");
  const std::string text = archive.read(name);
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  std::uint64_t version = 0;
  bool digits = false;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    digits = true;
    if (version > kNewestVersion) break;
    version = version * 10 + static_cast<std::uint64_t>(text[at] - '0');
  }
  if (!digits || version < kOldestVersion || version > kNewestVersion) {
    throw Error(where + " has the format version " + quoted_excerpt(text) +
                ", expected a number from " + std::to_string(kOldestVersion) + " to " +
                std::to_string(kNewestVersion));
  }
}

// Without a layout check, the entries could ask for many overlapping copies of one record; a
// state dictionary's views do not overlap, so its values never outnumber the file's bytes.
void bound_total_values(const std::vector<PickledEntry>& entries, std::size_t file_size,
                        const std::string& where) {
  std::uint64_t total = 0;
  for (const PickledEntry& entry : entries) {
    std::int64_t count = 1;
    for (std::int64_t extent : entry.tensor.shape) {
      if (extent < 0 || __builtin_mul_overflow(count, extent, &count)) return;  // gather refuses
    }
    total += static_cast<std::uint64_t>(count);
    if (total > file_size) {
      throw Error(where + ": its entries hold more values in all than the file has bytes (" +
                  std::to_string(file_size) + ")");
    }
  }
}

StateDict read_archive(std::string_view bytes, const std::string& where,
                       const LayoutCheck& check_layout) {
  const ZipArchive archive(bytes, where);
  check_version(archive, where);
  if (!archive.has("data.pkl")) throw Error(where + " has no record 'data.pkl'");
  if (archive.has("byteorder") && archive.read("byteorder") != "little") {
    throw Error(where + " holds big-endian records, which are not read");
  }
  const std::vector<PickledEntry> entries = unpickle_state_dict(archive.read("data.pkl"), where);
  if (check_layout) {
    StateDict layout;
    layout.reserve(entries.size());
    for (const PickledEntry& entry : entries)
      layout.push_back({entry.name, entry.tensor.shape, {}});
    check_layout(layout);
  } else {
    bound_total_values(entries, bytes.size(), where);
  }

  std::map<std::string, Record> records;
  StateDict dict;
  dict.reserve(entries.size());
  for (const PickledEntry& entry : entries) {
    const std::string& key = entry.tensor.storage_key;
    auto found = records.find(key);
    if (found == records.end()) {
      const std::string name = "data/" + key;
      if (key.empty() || key.find_first_not_of("0123456789") != std::string::npos ||
          !archive.has(name)) {
        throw Error(where + ": the entry " + quoted_excerpt(entry.name) +
                    " refers to the storage " + quoted_excerpt(key) + ", which has no record");
      }
      found = records.emplace(key, Record{archive.read(name), entry.tensor.type}).first;
    }
    if (found->second.type != entry.tensor.type) {
      throw Error(where + ": the entry " + quoted_excerpt(entry.name) + " reads the storage " +
                  quoted_excerpt(key) + " as " + storage_type_name(entry.tensor.type) +
                  ", another entry as " + storage_type_name(found->second.type));
    }
    dict.push_back(gather(entry, found->second, where));
  }
  return dict;
}

}  // namespace

StateDict read_state_dict(const std::string& path, const LayoutCheck& check_layout) {
  const std::string where = "parameter file '" + path + "'";
  const std::string bytes = read_regular_file(path, where);
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x80 &&
      static_cast<unsigned char>(bytes[1]) <= 5) {
    throw Error(where +
                " is in the legacy serialization format without a zip container, which is not "
                "read; expected a zip archive");
  }
  if (bytes.compare(0, 4, "PK\x03\x04") != 0) throw Error(where + " is not a zip archive");
  return read_archive(bytes, where, check_layout);
}

}  // namespace quorvi
