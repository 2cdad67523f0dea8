#include "state_dict.hpp"

#include <c10/util/BFloat16.h>
#include <c10/util/Exception.h>
#include <c10/util/Half.h>
#include <caffe2/serialize/inline_container.h>
#include <caffe2/serialize/read_adapter_interface.h>

#include <array>
#include <bit>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>

#include "common/error.hpp"
#include "common/files.hpp"
#include "unpickler.hpp"

namespace quorvi {
namespace {

static_assert(std::endian::native == std::endian::little,
              "storage records are little-endian and are copied as they are");

std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// CRC-32 of the zip format (polynomial 0xEDB88320, reflected), one table lookup per byte.
constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (char byte : bytes) c = kCrcTable[(c ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Checks every record of the archive before the library's reader sees it. That reader allocates a
// record's declared size before reading it and, in our version, does not compare checksums, so a
// crafted file could ask for gigabytes and a damaged one would load altered values. The writer
// stores every record uncompressed; requiring that bounds each record by the file's own size, and
// the checksum finds changed bytes. The layout is that of the zip format (APPNOTE 4.3): the end
// record, its zip64 twin where a 32-bit field overflowed, one central header per record (with a
// zip64 extra field for overflowed values) and a local header before each record's bytes.
void check_records(std::string_view file, const std::string& where) {
  constexpr std::size_t kEndSize = 22;
  const auto damaged = [&](const std::string& what) {
    return Error(where + " is damaged: " + what);
  };
  if (file.size() < kEndSize) throw damaged("it is too short for a zip archive");
  std::size_t end = std::string_view::npos;
  const std::size_t lowest = file.size() > kEndSize + 0xFFFF ? file.size() - kEndSize - 0xFFFF : 0;
  for (std::size_t at = file.size() - kEndSize + 1; at-- > lowest;) {
    if (little_endian(file, at, 4) == 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) {
    throw damaged("the zip directory is missing (the file may be truncated)");
  }
  std::uint64_t count = little_endian(file, end + 10, 2);
  std::uint64_t directory_size = little_endian(file, end + 12, 4);
  std::uint64_t directory_offset = little_endian(file, end + 16, 4);
  if (count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
    if (end < 20 || little_endian(file, end - 20, 4) != 0x07064b50) {
      throw damaged("the zip64 directory locator is missing");
    }
    const std::uint64_t end64 = little_endian(file, end - 20 + 8, 8);
    if (end64 > file.size() || file.size() - end64 < 56 ||
        little_endian(file, end64, 4) != 0x06064b50) {
      throw damaged("the zip64 directory record is missing");
    }
    count = little_endian(file, end64 + 32, 8);
    directory_size = little_endian(file, end64 + 40, 8);
    directory_offset = little_endian(file, end64 + 48, 8);
  }
  if (directory_offset > file.size() || directory_size > file.size() - directory_offset) {
    throw damaged("the zip directory lies outside the file");
  }
  std::size_t at = directory_offset;
  const std::size_t directory_end = directory_offset + directory_size;
  for (std::uint64_t entry = 0; entry < count; ++entry) {
    if (directory_end - at < 46 || little_endian(file, at, 4) != 0x02014b50) {
      throw damaged("the zip directory is cut short");
    }
    const std::uint64_t method = little_endian(file, at + 10, 2);
    const std::uint32_t checksum = static_cast<std::uint32_t>(little_endian(file, at + 16, 4));
    std::uint64_t compressed = little_endian(file, at + 20, 4);
    std::uint64_t size = little_endian(file, at + 24, 4);
    std::uint64_t local = little_endian(file, at + 42, 4);
    const std::size_t name_length = little_endian(file, at + 28, 2);
    const std::size_t extra_length = little_endian(file, at + 30, 2);
    const std::size_t comment_length = little_endian(file, at + 32, 2);
    const std::size_t header_end = at + 46 + name_length + extra_length + comment_length;
    if (header_end > directory_end) throw damaged("the zip directory is cut short");
    const std::string name(file.substr(at + 46, name_length));
    // The zip64 extra field holds, in this order, those of the three values that overflowed.
    for (std::size_t extra = at + 46 + name_length;
         extra + 4 <= at + 46 + name_length + extra_length;) {
      const std::uint64_t id = little_endian(file, extra, 2);
      const std::size_t length = little_endian(file, extra + 2, 2);
      std::size_t field = extra + 4;
      const std::size_t field_end = std::min(field + length, at + 46 + name_length + extra_length);
      if (id == 0x0001) {
        for (std::uint64_t* value : {&size, &compressed, &local}) {
          if (*value != 0xFFFFFFFF) continue;
          if (field_end - field < 8)
            throw damaged("the record '" + name + "' lacks its zip64 sizes");
          *value = little_endian(file, field, 8);
          field += 8;
        }
      }
      extra = field_end;
    }
    if (method != 0 || compressed != size) {
      throw damaged("the record '" + name +
                    "' is compressed, but parameter files store records as they are");
    }
    if (local > file.size() || file.size() - local < 30 ||
        little_endian(file, local, 4) != 0x04034b50) {
      throw damaged("the record '" + name + "' has no local header");
    }
    const std::uint64_t data =
        local + 30 + little_endian(file, local + 26, 2) + little_endian(file, local + 28, 2);
    if (data > file.size() || size > file.size() - data) {
      throw damaged("the record '" + name + "' claims " + std::to_string(size) +
                    " bytes, more than the file holds");
    }
    if (crc32(file.substr(data, size)) != checksum) {
      throw damaged("the record '" + name + "' does not match its checksum");
    }
    at = header_end;
  }
}

// Hands the reader the bytes already in memory; a read beyond the end comes back short, which the
// reader reports as a damaged archive.
class BytesAdapter final : public caffe2::serialize::ReadAdapterInterface {
 public:
  explicit BytesAdapter(std::string_view bytes) : bytes_(bytes) {}
  size_t size() const override { return bytes_.size(); }
  size_t read(uint64_t pos, void* buf, size_t n, const char*) const override {
    if (pos >= bytes_.size()) return 0;
    const size_t count = std::min<uint64_t>(n, bytes_.size() - pos);
    std::memcpy(buf, bytes_.data() + pos, count);
    return count;
  }

 private:
  std::string_view bytes_;
};

std::string first_line(const char* message) {
  std::string_view text(message);
  return std::string(text.substr(0, text.find('\n')));
}

struct Record {
  at::DataPtr data;
  std::size_t size = 0;
  StorageType type = StorageType::Float32;
};

// a * b, or false when it leaves the range of int64.
bool multiply(std::int64_t a, std::int64_t b, std::int64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}
bool add(std::int64_t a, std::int64_t b, std::int64_t& out) {
  return !__builtin_add_overflow(a, b, &out);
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
      c10::Half value;
      std::memcpy(&value.x, element, sizeof value.x);
      return static_cast<float>(value);
    }
    case StorageType::BFloat16: {
      c10::BFloat16 value;
      std::memcpy(&value.x, element, sizeof value.x);
      return static_cast<float>(value);
    }
  }
  return 0.0f;
}

// Checks the view against its storage and copies it out in row-major order.
StoredTensor gather(const PickledEntry& entry, const Record& record, const std::string& where) {
  const TensorReference& t = entry.tensor;
  const std::string what = where + ": the entry '" + entry.name + "' ";
  const auto invalid = [&](const std::string& why) { return Error(what + why); };
  const std::size_t width = element_size(t.type);
  if (record.size % width != 0 ||
      record.size / width != static_cast<std::uint64_t>(t.storage_numel)) {
    throw invalid("declares a storage of " + std::to_string(t.storage_numel) + " elements of " +
                  std::to_string(width) + " bytes, but the record 'data/" + t.storage_key +
                  "' holds " + std::to_string(record.size) + " bytes");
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
  const auto* bytes = static_cast<const unsigned char*>(record.data.get());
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

StateDict read_archive(std::string_view bytes, const std::string& where) {
  caffe2::serialize::PyTorchStreamReader reader(std::make_shared<BytesAdapter>(bytes));
  if (!reader.hasRecord("data.pkl")) throw Error(where + " has no record 'data.pkl'");
  if (reader.hasRecord("byteorder")) {
    auto [order, size] = reader.getRecord("byteorder");
    if (std::string_view(static_cast<const char*>(order.get()), size) != "little") {
      throw Error(where + " holds big-endian records, which are not read");
    }
  }
  auto [pickle, pickle_size] = reader.getRecord("data.pkl");
  const std::vector<PickledEntry> entries = unpickle_state_dict(
      std::string_view(static_cast<const char*>(pickle.get()), pickle_size), where);

  std::map<std::string, Record> records;
  StateDict dict;
  dict.reserve(entries.size());
  for (const PickledEntry& entry : entries) {
    const std::string& key = entry.tensor.storage_key;
    auto found = records.find(key);
    if (found == records.end()) {
      const std::string name = "data/" + key;
      if (key.empty() || key.find_first_not_of("0123456789") != std::string::npos ||
          !reader.hasRecord(name)) {
        throw Error(where + ": the entry '" + entry.name + "' refers to the storage '" + key +
                    "', which has no record");
      }
      auto [data, size] = reader.getRecord(name);
      found = records.emplace(key, Record{std::move(data), size, entry.tensor.type}).first;
    }
    if (found->second.type != entry.tensor.type) {
      throw Error(where + ": the entry '" + entry.name + "' reads the storage '" + key + "' as " +
                  storage_type_name(entry.tensor.type) + ", another entry as " +
                  storage_type_name(found->second.type));
    }
    dict.push_back(gather(entry, found->second, where));
  }
  return dict;
}

}  // namespace

StateDict read_state_dict(const std::string& path) {
  const std::string where = "parameter file '" + path + "'";
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw Error(where + " is a folder, not a file");
  const std::string bytes = read_file(path);
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x80 &&
      static_cast<unsigned char>(bytes[1]) <= 5) {
    throw Error(where +
                " is in the legacy serialization format without a zip container, which is not "
                "read; expected a zip archive");
  }
  if (bytes.compare(0, 4, "PK\x03\x04") != 0) throw Error(where + " is not a zip archive");
  check_records(bytes, where);
  try {
    return read_archive(bytes, where);
  } catch (const c10::Error& e) {
    throw Error(where + " is damaged: " + first_line(e.what_without_backtrace()));
  }
}

}  // namespace quorvi
