#include "modules/encryptor/commands.h"

#include <exception>

#include <fmt/format.h>

#include "modules/encryptor/erase.h"
#include "modules/encryptor/file_jobs.h"
#include "modules/encryptor/messages.h"
#include "modules/encryptor/requests.h"
#include "modules/encryptor/run_job.h"

namespace kestrav::encryptor {

namespace {

Json file_answer(const FileOutcome& out) {
  Json answer = Json::object();
  answer["output_path"] = out.output_path;
  answer["original_size"] = out.original_size;
  return answer;
}

}  // namespace

Result encrypt_file(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<EncryptRequest>("request", read_encrypt_request);
  if (!request) return std::unexpected(request.error());
  call.set_log_detail(request->path);
  return run_job(call, [req = std::move(*request)]() -> Result {
    auto out = encrypt_one(req.path, req.password, req.secure_erase, Flavor::single);
    if (!out) return std::unexpected(out.error());
    return file_answer(*out);
  });
}

Result decrypt_file(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<DecryptRequest>("request", read_decrypt_request);
  if (!request) return std::unexpected(request.error());
  call.set_log_detail(request->path);
  return run_job(call, [req = std::move(*request)]() -> Result {
    auto out = decrypt_one(req.path, req.password, req.output_path, Flavor::single);
    if (!out) return std::unexpected(out.error());
    return file_answer(*out);
  });
}

Result secure_erase(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<SecureEraseRequest>("request", read_secure_erase_request);
  if (!request) return std::unexpected(request.error());
  call.set_log_detail(request->path);
  return run_job(call, [path = request->path]() -> Result {
    if (!platform::stat_path(path, false)) return std::unexpected(fmt::format(fmt::runtime(text::kPathNotFound), path));
    if (auto e = secure_erase_file(path); !e) return std::unexpected(e.error());
    return Json(nullptr);
  });
}

}  // namespace kestrav::encryptor
