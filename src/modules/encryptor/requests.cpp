/*
 * Turns JSON values into the encryptor's request records. Each reader builds a Fields over the
 * value, pulls its fields one by one and ends with finish, which gives either the record or the
 * first failure. Once a failure is recorded, the remaining getters return empty placeholders, so
 * readers need no checks between fields. The order of the getter calls therefore decides which of
 * several errors is reported. Keys that no getter asks for are ignored.
 */
#include "modules/encryptor/requests.h"

#include <fmt/format.h>

namespace kestrav::encryptor {
namespace {

std::string_view kind_of(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  // Must come before is_number, which is true for floats as well.
  if (v.is_number_float()) return "a floating point number";
  if (v.is_number()) return "an integer";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "a sequence";
  return "a map";
}

// Reads fields by name and remembers the first failure; messages carry kinds, never values.
class Fields {
 public:
  // Keeps a reference, so the value must outlive this object. A value that is not an object fails
  // at once, which stops find from ever iterating over it.
  Fields(const Json& value, std::string_view record) : value_(value) {
    if (!value.is_object()) fail(fmt::format("invalid type: {}, expected struct {}", kind_of(value), record));
  }

  std::string text(std::string_view key) {
    const Json* v = find(key, true);
    if (!v) return {};
    // The comma runs mistyped first and then yields the placeholder, which finish discards. Null
    // is a mismatch here too: "invalid type for field `path`: null, expected a string".
    if (!v->is_string()) return mistyped(key, *v, "a string"), std::string();
    return v->get<std::string>();
  }
  std::optional<std::string> optional_text(std::string_view key) {
    const Json* v = find(key, false);
    // Absent and null mean the same; any other kind that is not a string is still a failure.
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) return mistyped(key, *v, "a string"), std::nullopt;
    return v->get<std::string>();
  }
  // The password goes straight into a self-wiping buffer.
  SecretBuffer secret(std::string_view key) {
    const Json* v = find(key, true);
    if (!v) return {};
    if (!v->is_string()) return mistyped(key, *v, "a string"), SecretBuffer();
    // get_ref borrows the string inside the JSON value; get would make a temporary std::string
    // that nothing wipes.
    return SecretBuffer::copy_of(v->get_ref<const std::string&>());
  }
  bool flag(std::string_view key) {
    const Json* v = find(key, true);
    if (!v) return false;
    if (!v->is_boolean()) return mistyped(key, *v, "a boolean"), false;
    return v->get<bool>();
  }
  std::vector<std::string> text_list(std::string_view key) {
    const Json* v = find(key, true);
    if (!v) return {};
    if (!v->is_array()) return mistyped(key, *v, "a sequence"), std::vector<std::string>();
    std::vector<std::string> out;
    for (const auto& item : *v) {
      // One bad item discards the whole list. The message names the list's key and the item's
      // kind, not its position. An empty array is accepted.
      if (!item.is_string()) return mistyped(key, item, "a sequence of strings"), std::vector<std::string>();
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  // Call last, with the record moved in, since SecretBuffer cannot be copied. On failure the
  // record is destroyed here, which wipes its password.
  template <class T>
  json::Read<T> finish(T value) {
    if (error_) return std::unexpected(*error_);
    return value;
  }

 private:
  // nullptr means either that an optional field is absent or that a failure is recorded, possibly
  // by an earlier getter.
  const Json* find(std::string_view key, bool required) {
    if (error_) return nullptr;
    const Json* found = nullptr;
    for (const auto& [k, v] : value_.items()) {
      if (k != key) continue;
      // The scan goes on after a match so that a repeated key is refused instead of one of the two
      // values silently winning.
      if (found) return fail(fmt::format("duplicate field `{}`", key)), nullptr;
      found = &v;
    }
    if (!found && required) fail(fmt::format("missing field `{}`", key));
    return found;
  }
  void mistyped(std::string_view key, const Json& v, std::string_view expected) {
    fail(fmt::format("invalid type for field `{}`: {}, expected {}", key, kind_of(v), expected));
  }
  void fail(std::string message) {
    // The first message stays; later ones are dropped.
    if (!error_) error_ = std::move(message);
  }

  const Json& value_;
  std::optional<std::string> error_;
};

}  // namespace

// With both path and password missing, only "missing field `path`" is reported, as path is read
// first.
json::Read<EncryptRequest> read_encrypt_request(const Json& value) {
  Fields f(value, "EncryptRequest");
  EncryptRequest r;
  r.path = f.text("path");
  r.password = f.secret("password");
  r.secure_erase = f.flag("secure_erase");
  return f.finish(std::move(r));
}

json::Read<DecryptRequest> read_decrypt_request(const Json& value) {
  Fields f(value, "DecryptRequest");
  DecryptRequest r;
  r.path = f.text("path");
  r.password = f.secret("password");
  r.output_path = f.text("output_path");
  return f.finish(std::move(r));
}

json::Read<SecureEraseRequest> read_secure_erase_request(const Json& value) {
  Fields f(value, "SecureEraseRequest");
  SecureEraseRequest r;
  r.path = f.text("path");
  return f.finish(std::move(r));
}

json::Read<EncryptFolderRequest> read_encrypt_folder_request(const Json& value) {
  Fields f(value, "EncryptFolderRequest");
  EncryptFolderRequest r;
  r.path = f.text("path");
  r.password = f.secret("password");
  r.secure_erase = f.flag("secure_erase");
  // Absent, null and "" all end up as an empty task_id; the batch requests below require the field
  // instead.
  r.task_id = f.optional_text("task_id").value_or(std::string());
  return f.finish(std::move(r));
}

json::Read<BatchEncryptRequest> read_batch_encrypt_request(const Json& value) {
  Fields f(value, "BatchEncryptRequest");
  BatchEncryptRequest r;
  r.paths = f.text_list("paths");
  r.password = f.secret("password");
  r.secure_erase = f.flag("secure_erase");
  r.task_id = f.text("task_id");
  return f.finish(std::move(r));
}

json::Read<BatchDecryptRequest> read_batch_decrypt_request(const Json& value) {
  // The record name appears only in the message for a value that is not an object.
  Fields f(value, "BatchDecryptRequest");
  BatchDecryptRequest r;
  r.paths = f.text_list("paths");
  r.password = f.secret("password");
  r.output_dir = f.text("output_dir");
  r.task_id = f.text("task_id");
  return f.finish(std::move(r));
}

}  // namespace kestrav::encryptor
