#pragma once
// The encryptor's request records. Their readers never quote a value in a message (a mistyped
// field could be the password): they name the field and the kind they expected.

#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/read.h"
#include "modules/encryptor/secret.h"

namespace kestrav::encryptor {

struct EncryptRequest {
  std::string path;
  SecretBuffer password;
  bool secure_erase = false;
};

struct DecryptRequest {
  std::string path;
  SecretBuffer password;
  std::string output_path;
};

struct SecureEraseRequest {
  std::string path;
};

struct EncryptFolderRequest {
  std::string path;
  SecretBuffer password;
  bool secure_erase = false;
  std::string task_id;
};

struct BatchEncryptRequest {
  std::vector<std::string> paths;
  SecretBuffer password;
  bool secure_erase = false;
  std::string task_id;
};

struct BatchDecryptRequest {
  std::vector<std::string> paths;
  SecretBuffer password;
  std::string output_dir;
  std::string task_id;
};

json::Read<EncryptRequest> read_encrypt_request(const Json& value);
json::Read<DecryptRequest> read_decrypt_request(const Json& value);
json::Read<SecureEraseRequest> read_secure_erase_request(const Json& value);
json::Read<EncryptFolderRequest> read_encrypt_folder_request(const Json& value);
json::Read<BatchEncryptRequest> read_batch_encrypt_request(const Json& value);
json::Read<BatchDecryptRequest> read_batch_decrypt_request(const Json& value);

}  // namespace kestrav::encryptor
