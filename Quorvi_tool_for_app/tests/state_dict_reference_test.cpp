// Our archive reader against libtorch's own, on every committed archive: the fixtures and every
// input that the archive fuzz target ever failed on. libtorch's stream reader hands over the
// records; its pickle loader cannot read an ordered dictionary, so the tensor views are those that
// our unpickler finds in libtorch's copy of data.pkl, and libtorch cuts them out of its copies of
// the records and converts them. Where its loader can read the file (a plain dict), its tensors
// are compared as well. Our reader must give the same tensors bit for bit, and refuse every
// archive that libtorch refuses; it may refuse more (libtorch checks no CRC, for instance).
#include <caffe2/serialize/inline_container.h>
#include <gtest/gtest.h>
#include <torch/torch.h>

#include <bit>
#include <filesystem>
#include <optional>

#include "common/error.hpp"
#include "common/files.hpp"
#include "paths/roots.hpp"
#include "state_dict.hpp"
#include "unpickler.hpp"

// libtorch's reader leaks when its constructor refuses an archive; that is not ours to find.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace quorvi {
namespace {

namespace fs = std::filesystem;

const std::string kSource = QUORVI_SOURCE_DIR;

std::vector<std::string> committed_archives() {
  std::vector<std::string> paths;
  for (const std::string& folder :
       {kSource + "/Quorvi_tool_for_app/tests/fixtures/params",
        model_folder(kSource + "/Quorvi_tool_for_app/tests/fixtures/resources"),
        kSource + "/fuzz/regressions/state_dict_fuzz"}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name[0] != '.' && !name.ends_with(".tsv") &&
          !name.ends_with(".pkl")) {
        paths.push_back(entry.path().string());
      }
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

c10::ScalarType scalar_type(StorageType type) {
  switch (type) {
    case StorageType::Float32:
      return torch::kFloat32;
    case StorageType::Float64:
      return torch::kFloat64;
    case StorageType::Float16:
      return torch::kFloat16;
    case StorageType::BFloat16:
      return torch::kBFloat16;
  }
  return torch::kFloat32;
}

StoredTensor to_stored(const std::string& name, const torch::Tensor& tensor) {
  const torch::Tensor values = tensor.to(torch::kFloat32).contiguous();
  return {name, values.sizes().vec(),
          std::vector<float>(values.data_ptr<float>(), values.data_ptr<float>() + values.numel())};
}

// What libtorch makes of an archive: nothing when it refuses it.
struct Reference {
  std::optional<StateDict> tensors;  // absent: our unpickler refuses libtorch's data.pkl
  std::string refusal;               // libtorch's reason, when it refuses
};

Reference read_with_libtorch(const std::string& path) {
  Reference reference;
  try {
    caffe2::serialize::PyTorchStreamReader reader(path);
    auto [pickle, pickle_size] = reader.getRecord("data.pkl");
    std::vector<PickledEntry> entries;
    try {
      entries = unpickle_state_dict(
          std::string_view(static_cast<const char*>(pickle.get()), pickle_size), path);
    } catch (const Error&) {
      return reference;
    }
    StateDict dict;
    for (const PickledEntry& entry : entries) {
      const TensorReference& t = entry.tensor;
      auto [data, size] = reader.getRecord("data/" + t.storage_key);
      const torch::ScalarType type = scalar_type(t.type);
      const auto numel = static_cast<std::int64_t>(size / c10::elementSize(type));
      const torch::Tensor storage = torch::from_blob(data.get(), {numel}, type);
      dict.push_back(
          to_stored(entry.name, storage.as_strided(t.shape, t.stride, t.storage_offset)));
    }
    reference.tensors = std::move(dict);
  } catch (const std::exception& e) {
    reference.refusal = e.what();
    reference.refusal = reference.refusal.substr(0, reference.refusal.find('\n'));
  }
  return reference;
}

// libtorch's whole loader, which reads only files saved as a plain dict.
std::optional<StateDict> load_with_libtorch(const std::string& path) {
  try {
    const std::string bytes = read_file(path);
    const c10::IValue value = torch::pickle_load(std::vector<char>(bytes.begin(), bytes.end()));
    if (!value.isGenericDict()) return std::nullopt;
    StateDict dict;
    for (const auto& item : value.toGenericDict()) {
      dict.push_back(to_stored(item.key().toStringRef(), item.value().toTensor()));
    }
    return dict;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::uint32_t> bits(const std::vector<float>& values) {
  std::vector<std::uint32_t> out;
  for (float v : values) out.push_back(std::bit_cast<std::uint32_t>(v));
  return out;
}

void expect_same(const StateDict& ours, const StateDict& theirs, const std::string& who) {
  ASSERT_EQ(ours.size(), theirs.size()) << who;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i].name, theirs[i].name) << who;
    EXPECT_EQ(ours[i].shape, theirs[i].shape) << who << ": " << ours[i].name;
    EXPECT_EQ(bits(ours[i].values), bits(theirs[i].values)) << who << ": " << ours[i].name;
  }
}

class AgainstLibtorch : public testing::TestWithParam<std::string> {};

TEST_P(AgainstLibtorch, SameTensorsOrRefusedAsWell) {
  const std::string& path = GetParam();
  const Reference reference = read_with_libtorch(path);
  std::optional<StateDict> ours;
  std::string our_refusal;
  try {
    ours = read_state_dict(path);
  } catch (const Error& e) {
    our_refusal = e.what();
  }
  std::printf("libtorch: %s; ours: %s\n",
              reference.refusal.empty() ? (reference.tensors ? "read" : "pickle not ours")
                                        : reference.refusal.c_str(),
              ours ? "read" : our_refusal.c_str());
  if (!reference.refusal.empty()) {
    EXPECT_FALSE(ours.has_value()) << "libtorch refuses it: " << reference.refusal;
    return;
  }
  if (!ours) return;  // ours may refuse more
  ASSERT_TRUE(reference.tensors.has_value())
      << "our unpickler refuses libtorch's copy of data.pkl, yet our reader accepted the file";
  expect_same(*ours, *reference.tensors, "records read by libtorch");
  if (const std::optional<StateDict> loaded = load_with_libtorch(path)) {
    expect_same(*ours, *loaded, "libtorch's loader");
  }
}

INSTANTIATE_TEST_SUITE_P(Committed, AgainstLibtorch, testing::ValuesIn(committed_archives()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = fs::path(info.param).filename().string();
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// The comparison above is only as strong as its inputs: both verdicts must occur among them.
TEST(AgainstLibtorch, SeesAcceptedAndRefusedArchives) {
  const std::string params = kSource + "/Quorvi_tool_for_app/tests/fixtures/params/";
  EXPECT_TRUE(read_with_libtorch(params + "good_float32.pt").tensors.has_value());
  EXPECT_TRUE(load_with_libtorch(params + "good_plain_dict.pt").has_value());
  EXPECT_FALSE(read_with_libtorch(params + "truncated.pt").refusal.empty());
}

}  // namespace
}  // namespace quorvi
