#pragma once
// Property lists: the byte format in which a window's and each control's
// settings are stored and applied by name. An entry is the property's name in
// ASCII, one space, and the value encoded by the property's declared type. The
// list has no header, count or terminator: the entries fill it exactly.
//
//   integer  8 bytes, little-endian two's complement
//   boolean  1 byte, 0 or 1
//   string   4-byte little-endian length, then that many bytes of UTF-8
//   colour   4 bytes: red, green, blue, alpha (0 is opaque)
//   single   4 bytes, IEEE 754 little-endian
//   byte     1 byte (one-byte enumerations)
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace zelborfm {

enum class PropertyType : uint8_t { kInteger, kBoolean, kString, kColor, kSingle, kByte };
const char* PropertyTypeName(PropertyType type);

struct Color {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 0;  // transparency: 0 is opaque
  friend bool operator==(const Color&, const Color&) = default;
};

// The alternatives follow PropertyType's order.
using PropertyValue = std::variant<int64_t, bool, std::string, Color, float, uint8_t>;
inline PropertyType TypeOf(const PropertyValue& value) {
  return static_cast<PropertyType>(value.index());
}

struct PropertyEntry {
  std::string name;
  PropertyValue value;
  friend bool operator==(const PropertyEntry&, const PropertyEntry&) = default;
};

// The declared type of a property name, or none when the class has no such property.
using PropertyTypeLookup = std::function<std::optional<PropertyType>(std::string_view name)>;

// Reads every entry of list. Raises RuntimeException naming the fault and its
// byte offset when a name is not declared (typeOf answers none), a name or a
// value is cut short by the end of the list, or a boolean is neither 0 nor 1.
// className only serves the messages.
std::vector<PropertyEntry> DecodePropertyList(std::string_view list,
                                              const PropertyTypeLookup& typeOf,
                                              std::string_view className);

// Encodes entries; the inverse of DecodePropertyList.
std::string EncodePropertyList(const std::vector<PropertyEntry>& entries);

// ---------------------------------------------------------------------------
// Reflection: which properties a class declares, and how to set and read them.

class PropertyObject;

struct PropertyInfo {
  std::string_view name;
  PropertyType type;
  std::function<void(PropertyObject&, const PropertyValue&)> set;
  std::function<PropertyValue(const PropertyObject&)> get;
};

class PropertyClass {
 public:
  PropertyClass(std::string_view name, const PropertyClass* base,
                std::vector<PropertyInfo> properties);
  std::string_view Name() const { return name_; }
  const PropertyClass* Base() const { return base_; }
  // The property of this class or of one of its bases; nullptr when none.
  const PropertyInfo* Find(std::string_view name) const;
  std::optional<PropertyType> TypeOf(std::string_view name) const;

 private:
  std::string_view name_;
  const PropertyClass* base_;
  std::vector<PropertyInfo> properties_;
};

class PropertyObject {
 public:
  virtual ~PropertyObject() = default;
  virtual const PropertyClass& Properties() const = 0;
};

// Applies list to object, entry by entry in list order. The whole list is read
// first, so a list with a fault (see DecodePropertyList) changes nothing.
void SetProperties(PropertyObject& object, std::string_view list);

// Reads a property by name; RuntimeException when the class has none.
PropertyValue GetProperty(const PropertyObject& object, std::string_view name);

namespace detail {
template <typename T>
struct PropertyTypeFor;
template <>
struct PropertyTypeFor<int64_t> : std::integral_constant<PropertyType, PropertyType::kInteger> {};
template <>
struct PropertyTypeFor<bool> : std::integral_constant<PropertyType, PropertyType::kBoolean> {};
template <>
struct PropertyTypeFor<std::string> : std::integral_constant<PropertyType, PropertyType::kString> {
};
template <>
struct PropertyTypeFor<Color> : std::integral_constant<PropertyType, PropertyType::kColor> {};
template <>
struct PropertyTypeFor<float> : std::integral_constant<PropertyType, PropertyType::kSingle> {};
template <>
struct PropertyTypeFor<uint8_t> : std::integral_constant<PropertyType, PropertyType::kByte> {};
}  // namespace detail

// Declares a property of class C through its getter and setter.
template <typename C, typename G, typename S>
PropertyInfo MakeProperty(std::string_view name, G (C::*get)() const, void (C::*set)(S)) {
  using T = std::remove_cvref_t<G>;
  static_assert(std::is_same_v<T, std::remove_cvref_t<S>>, "getter and setter types differ");
  return PropertyInfo{name, detail::PropertyTypeFor<T>::value,
                      [set](PropertyObject& object, const PropertyValue& value) {
                        (dynamic_cast<C&>(object).*set)(std::get<T>(value));
                      },
                      [get](const PropertyObject& object) {
                        return PropertyValue(std::in_place_type<T>,
                                             (dynamic_cast<const C&>(object).*get)());
                      }};
}

// ---------------------------------------------------------------------------
// Compile-time encoder, so that lists are stored in the program as bytes and
// their sizes checked by the compiler:
//
//   constexpr auto kList = plist::Make(plist::Integer("Width", 212),
//                                      plist::String("Title", "ZelborFM"));
//   static_assert(kList.size() == 29);

namespace plist {
namespace detail {
constexpr void PutLittleEndian(char* out, size_t& pos, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out[pos++] = static_cast<char>(static_cast<uint8_t>(value >> (8 * i)));
}
template <size_t N>
constexpr void PutName(char* out, size_t& pos, const char (&name)[N]) {
  for (size_t i = 0; i + 1 < N; ++i) out[pos++] = name[i];
  out[pos++] = ' ';
}
}  // namespace detail

template <size_t N>
struct IntegerEntry {
  const char (&name)[N];
  int64_t value;
  static constexpr size_t kSize = (N - 1) + 1 + 8;
  constexpr void WriteTo(char* out, size_t& pos) const {
    detail::PutName(out, pos, name);
    detail::PutLittleEndian(out, pos, static_cast<uint64_t>(value), 8);
  }
};
template <size_t N>
struct BooleanEntry {
  const char (&name)[N];
  bool value;
  static constexpr size_t kSize = (N - 1) + 1 + 1;
  constexpr void WriteTo(char* out, size_t& pos) const {
    detail::PutName(out, pos, name);
    out[pos++] = value ? 1 : 0;
  }
};
template <size_t N, size_t M>
struct StringEntry {
  const char (&name)[N];
  const char (&value)[M];
  static constexpr size_t kSize = (N - 1) + 1 + 4 + (M - 1);
  constexpr void WriteTo(char* out, size_t& pos) const {
    detail::PutName(out, pos, name);
    detail::PutLittleEndian(out, pos, M - 1, 4);
    for (size_t i = 0; i + 1 < M; ++i) out[pos++] = value[i];
  }
};
template <size_t N>
struct ColorEntry {
  const char (&name)[N];
  Color value;
  static constexpr size_t kSize = (N - 1) + 1 + 4;
  constexpr void WriteTo(char* out, size_t& pos) const {
    detail::PutName(out, pos, name);
    for (uint8_t b : {value.red, value.green, value.blue, value.alpha})
      out[pos++] = static_cast<char>(b);
  }
};
template <size_t N>
struct SingleEntry {
  const char (&name)[N];
  float value;
  static constexpr size_t kSize = (N - 1) + 1 + 4;
  constexpr void WriteTo(char* out, size_t& pos) const {
    detail::PutName(out, pos, name);
    detail::PutLittleEndian(out, pos, std::bit_cast<uint32_t>(value), 4);
  }
};
template <size_t N>
struct ByteEntry {
  const char (&name)[N];
  uint8_t value;
  static constexpr size_t kSize = (N - 1) + 1 + 1;
  constexpr void WriteTo(char* out, size_t& pos) const {
    detail::PutName(out, pos, name);
    out[pos++] = static_cast<char>(value);
  }
};

template <size_t N>
constexpr IntegerEntry<N> Integer(const char (&name)[N], int64_t value) {
  return {name, value};
}
template <size_t N>
constexpr BooleanEntry<N> Boolean(const char (&name)[N], bool value) {
  return {name, value};
}
template <size_t N, size_t M>
constexpr StringEntry<N, M> String(const char (&name)[N], const char (&value)[M]) {
  return {name, value};
}
template <size_t N>
constexpr ColorEntry<N> ColorValue(const char (&name)[N], Color value) {
  return {name, value};
}
template <size_t N>
constexpr SingleEntry<N> Single(const char (&name)[N], float value) {
  return {name, value};
}
template <size_t N>
constexpr ByteEntry<N> Byte(const char (&name)[N], uint8_t value) {
  return {name, value};
}

template <typename... E>
constexpr auto Make(const E&... entries) {
  std::array<char, (E::kSize + ... + 0)> out{};
  size_t pos = 0;
  (entries.WriteTo(out.data(), pos), ...);
  return out;
}

template <size_t S>
constexpr std::string_view View(const std::array<char, S>& list) {
  return {list.data(), list.size()};
}
}  // namespace plist

}  // namespace zelborfm
