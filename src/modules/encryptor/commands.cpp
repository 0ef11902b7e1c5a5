/*
 * Turns each front-end request to encrypt, decrypt or erase into a job and its JSON answer. Every
 * command first takes the call's state, then reads its request record, and returns the error of
 * whichever fails. The single-file and folder commands hand their work to run_job as a lambda,
 * while the two batch commands fill a BatchSpec, call run_batch themselves and write their own
 * activity row. The folder and batch commands hold a TaskGuard while they work, and its token goes
 * into the job together with the app's progress sink.
 */
#include "modules/encryptor/commands.h"

#include <exception>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "async_task/claim_registry.h"
#include "async_task/task_registry.h"
#include "modules/activity_log/activity_log.h"
#include "modules/encryptor/batch.h"
#include "modules/encryptor/erase.h"
#include "modules/encryptor/file_jobs.h"
#include "modules/encryptor/folder.h"
#include "modules/encryptor/messages.h"
#include "modules/encryptor/requests.h"
#include "modules/encryptor/run_job.h"
#include "modules/file_guard/file_guard.h"

namespace kestrav::encryptor {
namespace fs = std::filesystem;

namespace {

Json file_answer(const FileOutcome& out) {
  Json answer = Json::object();
  answer["output_path"] = out.output_path;
  answer["original_size"] = out.original_size;
  return answer;
}

// The form is a runtime string, so placeholders that don't match the arguments throw when the text
// is built instead of failing to compile.
std::string fmt_text(std::string_view form, auto&&... args) {
  return fmt::format(fmt::runtime(form), std::forward<decltype(args)>(args)...);
}

// The sink holds the app by reference and must not be called after the app is gone.
ProgressSink app_progress(shell::App& app) {
  return [&app](const ProgressEvent& e) { emit_progress(app, e); };
}

// The count goes under the caller's key: three files done and one failed give "encrypted": 3 and
// one text in "errors".
Json batch_answer(std::string_view count_key, const BatchResult& result) {
  Json answer = Json::object();
  answer[std::string(count_key)] = result.succeeded;
  answer["errors"] = result.errors;
  return answer;
}

// Batches answer success whatever failed, so they write their own row once the task is gone.
void log_batch(const std::shared_ptr<db::Pool>& pool, std::string_view action, std::string detail,
               const BatchResult& result) {
  // The row carries the first error only, and a single error makes it a failure: five files done
  // and two failed log as failed with errors[0].
  std::optional<std::string> first;
  if (!result.errors.empty()) first = result.errors.front();
  activity_log::log_operation(pool, text::kModule, action, std::move(detail), result.errors.empty(), first);
}

// An output that names an existing folder means: into that folder, under the name the encrypted
// file gives (its own name without ".enc", as the page derives it).
fs::path decrypt_target(const std::string& encrypted, const std::string& output) {
  auto st = platform::stat_path(output, true);
  // A path that can't be looked up, such as a file not made yet, is taken as the output file
  // itself.
  if (!st || st->kind != platform::FileKind::directory) return fs::path(output);
  // Trailing slashes go, but the size check keeps the root: "/tmp/out//" becomes "/tmp/out" and
  // "/" stays "/".
  std::string folder = output;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return fs::path(folder) / batch_output_name(encrypted, std::nullopt);
}

}  // namespace

Result encrypt_file(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<EncryptRequest>("request", read_encrypt_request);
  if (!request) return std::unexpected(request.error());
  call.set_log_detail(request->path);
  // The request moves into the lambda, so the job owns the path and password it works with.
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
    // The target is worked out inside the job, so whether the output names a folder is decided
    // when the job runs.
    auto out = decrypt_one(req.path, req.password, decrypt_target(req.path, req.output_path), Flavor::single);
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
    // Checked before the claim, so a missing path is answered with its own text.
    if (!platform::stat_path(path, false)) return std::unexpected(fmt::format(fmt::runtime(text::kPathNotFound), path));
    // The claim is a local of the job and stays in scope through the erase; when it can't be had,
    // the job ends before anything is overwritten.
    auto claim = claim_paths(&ClaimRegistry::process(), {platform::resolve_user_item(path)}, fmt_text("secure_erase {}", path));
    if (!claim) return std::unexpected(claim.error());
    if (auto e = secure_erase_file(path); !e) return std::unexpected(e.error());
    return Json(nullptr);
  });
}

Result encrypt_folder(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<EncryptFolderRequest>("request", read_encrypt_folder_request);
  if (!request) return std::unexpected(request.error());
  call.set_log_detail(fmt_text(text::kFolderDetail, request->path, request->secure_erase ? "true" : "false"));
  TaskGuard guard((*state)->tasks, request->task_id);
  FolderJob job;
  job.path = request->path;
  // Only a pointer is kept, so the request must outlive the job.
  job.password = &request->password;
  job.secure_erase = request->secure_erase;
  job.task_id = request->task_id;
  job.token = guard.token();
  job.progress = app_progress(call.app());
  std::string note;
  // The lambda writes note by reference and the code below reads it, so the job must be over when
  // run_job returns.
  auto result = run_job(call, [&job, &note]() -> Result {
    auto out = encrypt_folder_job(job);
    if (!out) return std::unexpected(out.error());
    Json answer = Json::object();
    answer["output_path"] = out->output_path;
    answer["original_size"] = out->original_size;
    answer["file_count"] = out->file_count;
    if (!out->erase) return answer;
    const TreeOutcome& erase = *out->erase;
    // An erase that failed: the archive is complete, and the answer says what stayed.
    if (erase.failure) {
      // Nothing erased and the folder still there gets its own text. Otherwise the text counts
      // what stays: a failure after 3 of 10 recorded files, with none gone or changed, reports 7.
      // Both name the archive, since the error replaces the answer that would have held its path.
      if (erase.erased == 0 && !erase.folder_removed) {
        return std::unexpected(not_erased_text(text::kFolderNotErased, out->output_path, *erase.failure));
      }
      return std::unexpected(fmt_text(text::kFolderEraseFailed, out->output_path, *erase.failure, erase.staying));
    }
    Json left = Json::array();
    for (const auto& entry : erase.left) left.push_back(Json{{"path", entry.path}, {"reason", entry.reason}});
    Json e = Json::object();
    // True only when the top folder itself was removed, so a stop or a leftover entry gives false.
    e["complete"] = erase.folder_removed;
    e["erased"] = erase.erased;
    e["stopped"] = erase.stopped;
    e["refused"] = erase.refused;
    e["staying"] = erase.staying;
    e["left"] = std::move(left);
    e["left_unnamed"] = erase.left_unnamed;
    answer["erase"] = std::move(e);
    // The order matters: a refused erase also fills left, and a stopped one may, so testing left
    // first would hide the real cause.
    if (erase.refused) {
      note = fmt_text(text::kFolderEraseRefused, out->output_path, named_left(erase));
    } else if (erase.stopped) {
      note = fmt_text(text::kFolderEraseStopped, out->output_path, erase.staying);
    } else if (!erase.left.empty()) {
      note = fmt_text(text::kFolderEraseLeft, out->output_path, named_left(erase));
    }
    if (!note.empty()) answer["note"] = note;
    return answer;
  });
  // Only a job that got an erase outcome sets a note, hence the fixed "true"; a failed erase
  // returns earlier and keeps the first detail.
  if (!note.empty()) {
    call.set_log_detail(fmt_text(text::kFolderDetail, request->path, "true") + "; " + note);
  }
  return result;
}

Result encrypt_batch(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<BatchEncryptRequest>("request", read_batch_encrypt_request);
  if (!request) return std::unexpected(request.error());
  // Declared outside the block because the log row and the answer need it after the guard has
  // ended.
  BatchResult result;
  {
    TaskGuard guard((*state)->tasks, request->task_id);
    BatchSpec spec;
    spec.paths = request->paths;
    spec.task_id = request->task_id;
    spec.stage = std::string(text::kStageEncrypting);
    spec.token = guard.token();
    spec.progress = app_progress(call.app());
    // With "a.txt" and "a.txt.enc" in one list, both items touch a.txt.enc, so they run in
    // different chunks.
    spec.touches = [](const std::string& path) {
      return TouchSet{resolved_for_clash(path), resolved_for_clash(path + ".enc")};
    };
    // The jobs share the request's password by reference, which holds because run_batch returns
    // before the request goes.
    const SecretBuffer& password = request->password;
    const bool erase = request->secure_erase;
    spec.item = [&password, erase](const std::string& path) -> Outcome<std::string> {
      auto out = encrypt_one(path, password, erase, Flavor::batch);
      if (!out) return std::unexpected(out.error());
      return out->output_path;
    };
    result = run_batch(spec);
  }
  log_batch((*state)->db, "encrypt_batch",
            fmt_text(text::kEncryptBatchDetail, result.succeeded, result.errors.size(),
                     request->secure_erase ? "true" : "false"),
            result);
  Json answer = batch_answer("encrypted", result);
  // The names the outputs took (a taken one gives way to report.pdf_1.enc ...).
  answer["outputs"] = result.outputs;
  return answer;
}

Result decrypt_batch(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<BatchDecryptRequest>("request", read_batch_decrypt_request);
  if (!request) return std::unexpected(request.error());
  BatchResult result;
  {
    TaskGuard guard((*state)->tasks, request->task_id);
    // A folder that can't be made fails the whole command: no item runs and log_batch writes no
    // row.
    if (auto made = platform::make_folders(request->output_dir); !made) {
      return std::unexpected(fmt_text(text::kCreateFolder, platform::describe_error(made.error())));
    }
    const fs::path folder = request->output_dir;
    // Used by both touches and item, so the clash check and the job derive the name by the same
    // rule, each peeking at the header.
    auto output_for = [folder](const std::string& path) { return folder / batch_output_name(path, peek_header(path)); };
    // The outputs never replace a file: each takes the first free name of the rename rule
    // (report.txt, report_1.txt, ...), so that neither a file of the user's nor another output of
    // the batch is lost under a name two of them would share.
    BatchSpec spec;
    spec.paths = request->paths;
    spec.task_id = request->task_id;
    spec.stage = std::string(text::kStageDecrypting);
    spec.token = guard.token();
    spec.progress = app_progress(call.app());
    // Two files that both want report.txt never share a chunk, so the later one finds the name
    // taken and moves on to report_1.txt.
    spec.touches = [output_for](const std::string& path) {
      return TouchSet{resolved_for_clash(path), resolved_for_clash(output_for(path))};
    };
    const SecretBuffer& password = request->password;
    spec.item = [&password, output_for, folder](const std::string& path) -> Outcome<std::string> {
      const fs::path wanted = output_for(path);
      // A name the numbering rule does not take (one the portable file-name rules refuse) is
      // still never replaced: it is tried alone.
      auto names = file_guard::free_names(wanted, folder);
      // Passed by address below, so it has to live until decrypt_one returns.
      const platform::NameSource next = names ? names->source() : platform::NameSource{};
      auto out = decrypt_one(path, password, names ? names->first() : wanted, Flavor::batch, &next);
      if (!out) return std::unexpected(out.error());
      return out->output_path;
    };
    result = run_batch(spec);
  }
  std::string detail = fmt_text(text::kDecryptBatchDetail, result.succeeded, result.errors.size());
  // Outputs may have taken numbered names, so the row lists the real paths; with no success the
  // list is left out.
  if (!result.outputs.empty()) detail += fmt_text(text::kDecryptBatchOutputs, fmt::join(result.outputs, ", "));
  log_batch((*state)->db, "decrypt_batch", std::move(detail), result);
  Json answer = batch_answer("decrypted", result);
  answer["outputs"] = result.outputs;
  return answer;
}

}  // namespace kestrav::encryptor
