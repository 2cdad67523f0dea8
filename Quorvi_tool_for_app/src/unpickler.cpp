#include "unpickler.hpp"

#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/error.hpp"

namespace quorvi {

std::size_t element_size(StorageType type) {
  switch (type) {
    case StorageType::Float32:
      return 4;
    case StorageType::Float64:
      return 8;
    case StorageType::Float16:
    case StorageType::BFloat16:
      return 2;
  }
  return 0;
}

const char* storage_type_name(StorageType type) {
  switch (type) {
    case StorageType::Float32:
      return "FloatStorage";
    case StorageType::Float64:
      return "DoubleStorage";
    case StorageType::Float16:
      return "HalfStorage";
    case StorageType::BFloat16:
      return "BFloat16Storage";
  }
  return "?";
}

namespace {

// The only callables a state dictionary's pickle names. Anything else is refused rather than
// looked up, which is what keeps a crafted file from reaching any other code.
enum class Callable { OrderedDict, RebuildTensor, Storage };

enum class Kind { None, Bool, Int, Text, Tuple, Dict, Global, Storage, Tensor };

struct Object;
// Objects live in the unpickler's arena until it is done: a crafted memo can make a container hold
// itself, which shared ownership would leak.
using Ref = Object*;

struct Object {
  Kind kind = Kind::None;
  bool boolean = false;
  std::int64_t integer = 0;
  std::string text;
  std::vector<Ref> items;                    // a tuple's elements
  std::vector<std::pair<Ref, Ref>> entries;  // a dictionary's entries in insertion order
  // A dictionary's keys, viewing the texts of its key objects, which the arena keeps in place.
  std::unordered_map<std::string_view, std::size_t> positions;
  Callable callable = Callable::OrderedDict;
  StorageType storage_type = StorageType::Float32;
  TensorReference tensor;  // a Storage's key, type and size, or a Tensor's whole description
  // Nesting depth, fixed when the object becomes part of another: a dictionary cannot change once
  // it is inside a container, so the depth of every container is final and bounded, and freeing
  // the graph never recurses deeper than kMaxDepth.
  int depth = 0;
  bool contained = false;
};

// A state dictionary nests five levels at most (the metadata dictionary of dictionaries inside the
// argument tuples); a few more leave room without allowing a stack-deep chain.
constexpr int kMaxDepth = 16;

// What a network's state dictionary needs, with room to spare: its pickle builds a few hundred
// objects, whatever the input width, and no parameter has more than two dimensions. Holding the
// objects, the stack and the memo to these counts bounds the memory of any pickle, however it
// is made, to a few megabytes beside its own bytes.
constexpr std::size_t kMaxObjects = 4096;
constexpr std::size_t kMaxDimensions = 16;

// The work that a pickle may ask for beyond reading its own bytes once, per byte. A crafted pickle
// can refer again and again to one large object through the memo (a long key set into many
// dictionaries, say) at a cost of a few bytes each time; charging such work against the pickle's
// size keeps the whole read within a small multiple of it.
constexpr std::size_t kWorkPerByte = 8;
constexpr std::size_t kWorkAllowance = 4096;

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::None:
      return "None";
    case Kind::Bool:
      return "a boolean";
    case Kind::Int:
      return "an integer";
    case Kind::Text:
      return "a string";
    case Kind::Tuple:
      return "a tuple";
    case Kind::Dict:
      return "a dictionary";
    case Kind::Global:
      return "a class or function";
    case Kind::Storage:
      return "a storage";
    case Kind::Tensor:
      return "a tensor";
  }
  return "?";
}

class Unpickler {
 public:
  Unpickler(std::string_view pickle, const std::string& source)
      : data_(pickle), source_(source), work_left_(kWorkPerByte * pickle.size() + kWorkAllowance) {}

  std::vector<PickledEntry> run() {
    if (data_.empty() || static_cast<unsigned char>(data_[0]) != 0x80) {
      fail_at(0, "does not start with a pickle protocol marker");
    }
    for (;;) {
      const std::size_t at = pos_;
      opcode_at_ = at;
      const unsigned char op = read_byte("an opcode");
      if (op == '.') break;
      step(op, at);
    }
    if (pos_ != data_.size()) fail_at(pos_, "has bytes after the end of the pickle");
    if (!marks_.empty() || stack_.size() != 1) {
      fail_at(pos_, "ends with an unbalanced stack");
    }
    return entries_of(*stack_.back());
  }

 private:
  [[noreturn]] void fail_at(std::size_t at, const std::string& what) const {
    throw Error(source_ + ": data.pkl " + what + " (at byte " + std::to_string(at) + ")");
  }

  unsigned char read_byte(const char* what) {
    if (pos_ >= data_.size()) fail_at(pos_, std::string("is truncated: expected ") + what);
    return static_cast<unsigned char>(data_[pos_++]);
  }

  std::string_view read_bytes(std::size_t count, const char* what) {
    if (count > data_.size() - pos_) {
      fail_at(pos_, std::string("is truncated: expected ") + what + " of " + std::to_string(count) +
                        " bytes, " + std::to_string(data_.size() - pos_) + " left");
    }
    std::string_view bytes = data_.substr(pos_, count);
    pos_ += count;
    return bytes;
  }

  std::uint64_t read_unsigned(std::size_t width, const char* what) {
    std::string_view bytes = read_bytes(width, what);
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) {
      value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return value;
  }

  std::string_view read_line(const char* what) {
    const std::size_t end = data_.find('\n', pos_);
    if (end == std::string_view::npos) fail_at(pos_, std::string("is truncated: expected ") + what);
    std::string_view line = data_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return line;
  }

  void push(Ref object) {
    if (stack_.size() >= kMaxObjects) {
      fail_at(opcode_at_, "holds more than " + std::to_string(kMaxObjects) +
                              " objects on its stack; a state dictionary needs far fewer");
    }
    stack_.push_back(std::move(object));
  }

  void charge(std::size_t units, std::size_t at) {
    if (units > work_left_) {
      fail_at(at, "refers to its own objects so often that reading it would take more than " +
                      std::to_string(kWorkPerByte) +
                      " steps per byte; a state dictionary needs far fewer");
    }
    work_left_ -= units;
  }

  Ref pop(std::size_t at) {
    if (stack_.empty() || (!marks_.empty() && stack_.size() == marks_.back())) {
      fail_at(at, "pops from an empty stack");
    }
    Ref top = std::move(stack_.back());
    stack_.pop_back();
    return top;
  }

  std::vector<Ref> pop_to_mark(std::size_t at) {
    if (marks_.empty()) fail_at(at, "has no mark to pop to");
    std::vector<Ref> items(std::make_move_iterator(stack_.begin() + marks_.back()),
                           std::make_move_iterator(stack_.end()));
    stack_.resize(marks_.back());
    marks_.pop_back();
    return items;
  }

  Ref make(Kind kind) {
    if (arena_.size() >= kMaxObjects) {
      fail_at(opcode_at_, "builds more than " + std::to_string(kMaxObjects) +
                              " objects; a state dictionary needs far fewer");
    }
    Object& object = arena_.emplace_back();
    object.kind = kind;
    return &object;
  }

  Ref make_int(std::int64_t value) {
    Ref object = make(Kind::Int);
    object->integer = value;
    return object;
  }

  // Marks `child` as part of `parent` and keeps the parent's depth final (see Object::depth).
  void adopt(Object& parent, const Ref& child, std::size_t at) {
    child->contained = true;
    parent.depth = std::max(parent.depth, child->depth + 1);
    if (parent.depth > kMaxDepth) fail_at(at, "nests containers too deeply");
  }

  Ref make_tuple(std::vector<Ref> items, std::size_t at) {
    Ref tuple = make(Kind::Tuple);
    for (const Ref& item : items) adopt(*tuple, item, at);
    tuple->items = std::move(items);
    return tuple;
  }

  // Python's dict assignment: a new key is appended, an existing one keeps its place.
  void set_item(const Ref& dict, Ref key, Ref value, std::size_t at) {
    if (dict->kind != Kind::Dict)
      fail_at(at, std::string("sets an item of ") + kind_name(dict->kind));
    if (dict->contained) fail_at(at, "changes a dictionary after it was stored elsewhere");
    if (key->kind != Kind::Text) {
      fail_at(at, std::string("has a dictionary key that is ") + kind_name(key->kind));
    }
    Object& target = *dict;
    adopt(target, key, at);
    adopt(target, value, at);
    charge(key->text.size(), at);  // hashing it
    auto [place, inserted] = target.positions.emplace(key->text, target.entries.size());
    if (inserted) {
      target.entries.emplace_back(std::move(key), std::move(value));
    } else {
      target.entries[place->second].second = std::move(value);
    }
  }

  Ref global(std::string_view module, std::string_view name, std::size_t at) {
    Ref object = make(Kind::Global);
    if (module == "collections" && name == "OrderedDict") {
      object->callable = Callable::OrderedDict;
    } else if (module == "torch._utils" && name == "_rebuild_tensor_v2") {
      object->callable = Callable::RebuildTensor;
    } else if (module == "torch" && name == "FloatStorage") {
      object->callable = Callable::Storage;
      object->storage_type = StorageType::Float32;
    } else if (module == "torch" && name == "DoubleStorage") {
      object->callable = Callable::Storage;
      object->storage_type = StorageType::Float64;
    } else if (module == "torch" && name == "HalfStorage") {
      object->callable = Callable::Storage;
      object->storage_type = StorageType::Float16;
    } else if (module == "torch" && name == "BFloat16Storage") {
      object->callable = Callable::Storage;
      object->storage_type = StorageType::BFloat16;
    } else {
      fail_at(at, "names '" + excerpt(std::string(module) + "." + std::string(name)) +
                      "', which a state dictionary of floating-point tensors does not hold "
                      "(a whole saved network or another object is not read)");
    }
    return object;
  }

  std::int64_t int_of(const Ref& object, const char* what, std::size_t at) {
    if (object->kind != Kind::Int) {
      fail_at(at, std::string("has ") + kind_name(object->kind) + " for " + what +
                      ", expected an integer");
    }
    return object->integer;
  }

  std::vector<std::int64_t> ints_of(const Ref& object, const char* what, std::size_t at) {
    if (object->kind != Kind::Tuple) {
      fail_at(at, std::string("has ") + kind_name(object->kind) + " for " + what +
                      ", expected a tuple of integers");
    }
    if (object->items.size() > kMaxDimensions) {
      fail_at(at, std::string("has ") + std::to_string(object->items.size()) + " values for " +
                      what + ", more than the " + std::to_string(kMaxDimensions) +
                      " that are read");
    }
    charge(object->items.size(), at);
    std::vector<std::int64_t> values;
    for (const Ref& item : object->items) values.push_back(int_of(item, what, at));
    return values;
  }

  // ('storage', <storage class>, key, location, numel): how a tensor's storage is named.
  Ref persistent_load(const Ref& pid, std::size_t at) {
    const std::vector<Ref>& id = pid->items;
    if (pid->kind != Kind::Tuple || id.size() != 5 || id[0]->kind != Kind::Text ||
        id[0]->text != "storage") {
      fail_at(at, "has a persistent id that is not ('storage', type, key, location, size)");
    }
    if (id[1]->kind != Kind::Global || id[1]->callable != Callable::Storage) {
      fail_at(at, "has a storage whose type is not a floating-point storage class");
    }
    if (id[2]->kind != Kind::Text || id[3]->kind != Kind::Text) {
      fail_at(at, "has a storage whose key or location is not a string");
    }
    Ref storage = make(Kind::Storage);
    storage->tensor.type = id[1]->storage_type;
    storage->tensor.storage_key = id[2]->text;
    storage->tensor.storage_numel = int_of(id[4], "the storage size", at);
    if (storage->tensor.storage_numel < 0) fail_at(at, "has a storage of negative size");
    return storage;
  }

  // _rebuild_tensor_v2(storage, storage_offset, size, stride, requires_grad, backward_hooks).
  Ref rebuild_tensor(const Ref& args, std::size_t at) {
    if (args->kind != Kind::Tuple || args->items.size() != 6) {
      fail_at(at, "rebuilds a tensor from other than 6 arguments");
    }
    const std::vector<Ref>& a = args->items;
    if (a[0]->kind != Kind::Storage) fail_at(at, "rebuilds a tensor from something not a storage");
    Ref tensor = make(Kind::Tensor);
    tensor->tensor = a[0]->tensor;
    tensor->tensor.storage_offset = int_of(a[1], "the storage offset", at);
    tensor->tensor.shape = ints_of(a[2], "the tensor size", at);
    tensor->tensor.stride = ints_of(a[3], "the tensor stride", at);
    if (a[4]->kind != Kind::Bool) fail_at(at, "has a requires_grad flag that is not a boolean");
    if (a[5]->kind != Kind::Dict || !a[5]->entries.empty()) {
      fail_at(at, "has a tensor with backward hooks");
    }
    return tensor;
  }

  void reduce(std::size_t at) {
    Ref args = pop(at);
    Ref callable = pop(at);
    if (callable->kind != Kind::Global) {
      fail_at(at, std::string("calls ") + kind_name(callable->kind));
    }
    if (callable->callable == Callable::Storage) fail_at(at, "calls a storage class");
    if (callable->callable == Callable::OrderedDict) {
      if (args->kind != Kind::Tuple || !args->items.empty()) {
        fail_at(at, "builds an OrderedDict from arguments");
      }
      push(make(Kind::Dict));
      return;
    }
    push(rebuild_tensor(args, at));
  }

  // An OrderedDict's pickled state is its instance dictionary; state_dict() sets `_metadata` there
  // (the module versions), which plays no part in reading the values.
  void build(std::size_t at) {
    Ref state = pop(at);
    Ref target = pop(at);
    if (target->kind != Kind::Dict || state->kind != Kind::Dict) {
      fail_at(at, "sets the state of " + std::string(kind_name(target->kind)));
    }
    for (const auto& [key, value] : state->entries) {
      if (key->text != "_metadata") {
        fail_at(at, "sets the attribute '" + excerpt(key->text) + "', expected only '_metadata'");
      }
    }
    push(target);
  }

  void step(unsigned char op, std::size_t at) {
    switch (op) {
      case 0x80: {  // PROTO
        const unsigned version = read_byte("a protocol number");
        if (at != 0) fail_at(at, "has a protocol marker after the start");
        if (version != 2) {
          fail_at(at, "uses pickle protocol " + std::to_string(version) + ", expected 2");
        }
        break;
      }
      case 'c': {  // GLOBAL
        std::string_view module = read_line("a module name");
        std::string_view name = read_line("a class name");
        push(global(module, name, at));
        break;
      }
      case 'q':    // BINPUT
      case 'r': {  // LONG_BINPUT
        const std::uint64_t index = read_unsigned(op == 'q' ? 1 : 4, "a memo index");
        if (stack_.empty()) fail_at(at, "memoizes from an empty stack");
        if (memo_.size() >= kMaxObjects && !memo_.contains(index)) {
          fail_at(at, "memoizes more than " + std::to_string(kMaxObjects) +
                          " objects; a state dictionary needs far fewer");
        }
        memo_[index] = stack_.back();
        break;
      }
      case 'h':    // BINGET
      case 'j': {  // LONG_BINGET
        const std::uint64_t index = read_unsigned(op == 'h' ? 1 : 4, "a memo index");
        auto found = memo_.find(index);
        if (found == memo_.end()) {
          fail_at(at, "refers to memo entry " + std::to_string(index) + ", which was never set");
        }
        push(found->second);
        break;
      }
      case '(':  // MARK
        if (marks_.size() >= kMaxObjects) fail_at(at, "sets too many marks");
        marks_.push_back(stack_.size());
        break;
      case '}':  // EMPTY_DICT
        push(make(Kind::Dict));
        break;
      case ')':  // EMPTY_TUPLE
        push(make_tuple({}, at));
        break;
      case 't':  // TUPLE
        push(make_tuple(pop_to_mark(at), at));
        break;
      case 0x85:    // TUPLE1
      case 0x86:    // TUPLE2
      case 0x87: {  // TUPLE3
        std::vector<Ref> items(op - 0x84);
        for (std::size_t i = items.size(); i-- > 0;) items[i] = pop(at);
        push(make_tuple(std::move(items), at));
        break;
      }
      case 'X': {  // BINUNICODE
        const std::uint64_t length = read_unsigned(4, "a string length");
        Ref text = make(Kind::Text);
        text->text = std::string(read_bytes(length, "a string"));
        push(text);
        break;
      }
      case 'J':  // BININT
        push(make_int(static_cast<std::int32_t>(read_unsigned(4, "an integer"))));
        break;
      case 'K':  // BININT1
        push(make_int(static_cast<std::int64_t>(read_unsigned(1, "an integer"))));
        break;
      case 'M':  // BININT2
        push(make_int(static_cast<std::int64_t>(read_unsigned(2, "an integer"))));
        break;
      case 0x8a: {  // LONG1: little-endian two's complement of n bytes
        const unsigned width = read_byte("an integer width");
        if (width > 8) fail_at(at, "has an integer wider than 64 bits");
        std::uint64_t value = read_unsigned(width, "an integer");
        if (width > 0 && width < 8 && (value >> (8 * width - 1)) != 0) {
          value |= ~std::uint64_t{0} << (8 * width);  // sign extension
        }
        push(make_int(static_cast<std::int64_t>(value)));
        break;
      }
      case 0x88:    // NEWTRUE
      case 0x89: {  // NEWFALSE
        Ref flag = make(Kind::Bool);
        flag->boolean = op == 0x88;
        push(flag);
        break;
      }
      case 'N':  // NONE
        push(make(Kind::None));
        break;
      case 'R':  // REDUCE
        reduce(at);
        break;
      case 'Q': {  // BINPERSID
        Ref pid = pop(at);
        push(persistent_load(pid, at));
        break;
      }
      case 's': {  // SETITEM
        Ref value = pop(at);
        Ref key = pop(at);
        Ref dict = pop(at);
        set_item(dict, std::move(key), std::move(value), at);
        push(dict);
        break;
      }
      case 'u': {  // SETITEMS
        std::vector<Ref> items = pop_to_mark(at);
        if (items.size() % 2 != 0) fail_at(at, "sets an odd number of keys and values");
        Ref dict = pop(at);
        for (std::size_t i = 0; i < items.size(); i += 2) {
          set_item(dict, std::move(items[i]), std::move(items[i + 1]), at);
        }
        push(dict);
        break;
      }
      case 'b':  // BUILD
        build(at);
        break;
      default: {
        static const char* digits = "0123456789abcdef";
        fail_at(at, std::string("has the opcode 0x") + digits[op >> 4] + digits[op & 15] +
                        ", which a saved state dictionary does not use");
      }
    }
  }

  std::vector<PickledEntry> entries_of(const Object& result) {
    if (result.kind != Kind::Dict) {
      fail_at(pos_, std::string("holds ") + kind_name(result.kind) +
                        ", expected a dictionary of tensors");
    }
    std::vector<PickledEntry> entries;
    for (const auto& [key, value] : result.entries) {
      if (value->kind != Kind::Tensor) {
        fail_at(pos_, "has the entry '" + excerpt(key->text) + "' holding " +
                          kind_name(value->kind) + ", expected a tensor");
      }
      entries.push_back({key->text, value->tensor});
    }
    return entries;
  }

  std::string_view data_;
  const std::string& source_;
  std::size_t pos_ = 0;
  std::size_t opcode_at_ = 0;
  std::size_t work_left_;
  std::vector<Ref> stack_;
  std::vector<std::size_t> marks_;
  std::unordered_map<std::uint64_t, Ref> memo_;
  std::deque<Object> arena_;
};

}  // namespace

std::vector<PickledEntry> unpickle_state_dict(std::string_view pickle, const std::string& source) {
  return Unpickler(pickle, source).run();
}

}  // namespace quorvi
