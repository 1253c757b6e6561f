/*
 * Decodes and encodes property lists, and applies them to objects through the reflection tables of
 * PropertyClass. DecodePropertyList walks the list one entry at a time. It reads a name up to a
 * space, asks the lookup for its declared type, then reads a value whose fixed part ValueSize
 * gives. EncodePropertyList writes the same layout from whichever variant alternative each entry
 * holds. SetProperties decodes the whole list before it calls any setter, so a fault raises before
 * the object changes. Find searches a class and then its base chain, so a derived class's property
 * wins over a base property of the same name.
 */
#include "gui/property_list.h"

#include <cstring>

#include "base/exceptions.h"

namespace zelborfm {

const char* PropertyTypeName(PropertyType type) {
  switch (type) {
    case PropertyType::kInteger:
      return "integer";
    case PropertyType::kBoolean:
      return "boolean";
    case PropertyType::kString:
      return "string";
    case PropertyType::kColor:
      return "colour";
    case PropertyType::kSingle:
      return "single";
    case PropertyType::kByte:
      return "byte";
  }
  // Reached only for a value outside the six enumerators, for example one cast from a stray byte.
  return "unknown";
}

namespace {

// Size of the fixed part of a value. For a string it is the 4-byte length field alone; the text is
// skipped separately in DecodePropertyList.
size_t ValueSize(PropertyType type) {
  switch (type) {
    case PropertyType::kInteger:
      return 8;
    case PropertyType::kBoolean:
    case PropertyType::kByte:
      return 1;
    case PropertyType::kString:  // the length field; the text follows
    case PropertyType::kColor:
    case PropertyType::kSingle:
      return 4;
  }
  return 0;
}

// Builds the value from the highest byte down, so bytes 01 02 give 0x0201.
uint64_t ReadLittleEndian(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

void PutLittleEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>(static_cast<uint8_t>(value >> (8 * i))));
}

// Every decoding fault goes through here, so the message always names the class and the offset
// where the faulty entry starts.
[[noreturn]] void Fail(std::string_view className, size_t offset, const std::string& what) {
  throw RuntimeException("Property list of " + std::string(className) + ", byte " +
                         std::to_string(offset) + ": " + what);
}

}  // namespace

std::vector<PropertyEntry> DecodePropertyList(std::string_view list,
                                              const PropertyTypeLookup& typeOf,
                                              std::string_view className) {
  std::vector<PropertyEntry> entries;
  size_t pos = 0;
  while (pos < list.size()) {
    const size_t entryStart = pos;
    // The search starts at pos, so a space inside an earlier value's bytes cannot end this name.
    const size_t space = list.find(' ', pos);
    if (space == std::string_view::npos)
      Fail(className, entryStart,
           std::to_string(list.size() - pos) +
               " bytes after the last value do not form an entry (no space ends a name)");
    const std::string_view name = list.substr(pos, space - pos);
    if (name.empty()) Fail(className, entryStart, "empty property name");
    // Rejecting bytes outside 0x21 to 0x7E also rejects control bytes and UTF-8 in names.
    for (char c : name)
      if (static_cast<uint8_t>(c) < 0x21 || static_cast<uint8_t>(c) > 0x7e)
        Fail(className, entryStart, "property name is not printable ASCII");
    const std::optional<PropertyType> type = typeOf(name);
    if (!type)
      Fail(className, entryStart,
           std::string(className) + " has no property named \"" + std::string(name) + "\"");
    pos = space + 1;

    // left counts only the bytes after the space. A string "Name" holding "ab" takes 4 + 1 + 4 + 2
    // = 11 bytes.
    const size_t left = list.size() - pos;
    const size_t need = ValueSize(*type);
    auto cutShort = [&](size_t needed, size_t have) {
      Fail(className, entryStart,
           "the list ends inside the " + std::string(PropertyTypeName(*type)) + " value of \"" +
               std::string(name) + "\" (" + std::to_string(needed) + " bytes needed, " +
               std::to_string(have) + " left)");
    };
    // Checks the fixed part first, so the reads below stay inside the list.
    if (left < need) cutShort(need, left);
    const char* p = list.data() + pos;
    PropertyEntry entry{std::string(name), {}};
    switch (*type) {
      case PropertyType::kInteger:
        entry.value = static_cast<int64_t>(ReadLittleEndian(p, 8));
        break;
      case PropertyType::kBoolean: {
        const auto b = static_cast<uint8_t>(*p);
        if (b > 1)
          Fail(className, entryStart,
               "boolean \"" + std::string(name) + "\" has the value " + std::to_string(b));
        entry.value = b == 1;
        break;
      }
      case PropertyType::kString: {
        const uint64_t length = ReadLittleEndian(p, 4);
        // Compared before anything is allocated: the length comes from the list.
        if (length > left - 4) cutShort(static_cast<size_t>(length) + 4, left);
        entry.value = std::string(p + 4, static_cast<size_t>(length));
        // Moves past the text here; the shared pos += need below then moves past the length field.
        pos += static_cast<size_t>(length);
        break;
      }
      case PropertyType::kColor:
        entry.value = Color{static_cast<uint8_t>(p[0]), static_cast<uint8_t>(p[1]),
                            static_cast<uint8_t>(p[2]), static_cast<uint8_t>(p[3])};
        break;
      case PropertyType::kSingle:
        // Rebuilds the IEEE 754 bits as a float without any numeric conversion.
        entry.value = std::bit_cast<float>(static_cast<uint32_t>(ReadLittleEndian(p, 4)));
        break;
      case PropertyType::kByte:
        entry.value = static_cast<uint8_t>(*p);
        break;
    }
    // The next entry starts right after this value; there is no separator between entries.
    pos += need;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string EncodePropertyList(const std::vector<PropertyEntry>& entries) {
  std::string out;
  for (const PropertyEntry& e : entries) {
    out += e.name;
    out += ' ';
    std::visit(
        [&out](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, int64_t>) {
            PutLittleEndian(out, static_cast<uint64_t>(v), 8);
          } else if constexpr (std::is_same_v<T, bool>) {
            out.push_back(v ? 1 : 0);
          } else if constexpr (std::is_same_v<T, std::string>) {
            // The length is truncated to 4 bytes, matching the width that DecodePropertyList
            // reads.
            PutLittleEndian(out, v.size(), 4);
            out += v;
          } else if constexpr (std::is_same_v<T, Color>) {
            for (uint8_t b : {v.red, v.green, v.blue, v.alpha}) out.push_back(static_cast<char>(b));
          } else if constexpr (std::is_same_v<T, float>) {
            PutLittleEndian(out, std::bit_cast<uint32_t>(v), 4);
          } else {
            // The only remaining alternative is uint8_t, written as the single byte of a kByte
            // value.
            out.push_back(static_cast<char>(v));
          }
        },
        e.value);
  }
  return out;
}

PropertyClass::PropertyClass(std::string_view name, const PropertyClass* base,
                             std::vector<PropertyInfo> properties)
    : name_(name), base_(base), properties_(std::move(properties)) {}

// The first match wins, starting at this class and moving through its bases.
const PropertyInfo* PropertyClass::Find(std::string_view name) const {
  for (const PropertyClass* c = this; c; c = c->base_)
    for (const PropertyInfo& p : c->properties_)
      if (p.name == name) return &p;
  return nullptr;
}

std::optional<PropertyType> PropertyClass::TypeOf(std::string_view name) const {
  const PropertyInfo* p = Find(name);
  if (!p) return std::nullopt;
  return p->type;
}

void SetProperties(PropertyObject& object, std::string_view list) {
  const PropertyClass& cls = object.Properties();
  const std::vector<PropertyEntry> entries = DecodePropertyList(
      list, [&cls](std::string_view name) { return cls.TypeOf(name); }, cls.Name());
  // Find cannot return nullptr here: DecodePropertyList has already thrown for any name whose type
  // the same class could not find.
  for (const PropertyEntry& e : entries) cls.Find(e.name)->set(object, e.value);
}

PropertyValue GetProperty(const PropertyObject& object, std::string_view name) {
  const PropertyClass& cls = object.Properties();
  const PropertyInfo* p = cls.Find(name);
  if (!p)
    throw RuntimeException(std::string(cls.Name()) + " has no property named \"" +
                           std::string(name) + "\"");
  return p->get(object);
}

}  // namespace zelborfm
