/*
 * Carries out the updater commands by decoding arguments on the calling thread and handing network
 * and disk work to background tasks that reply when done. A successful check stores what it found
 * as a PendingUpdate and gives the UI its rid; download, install and close find the update again
 * by that number. The order is check, download, install: a download leaves the verified bytes in
 * the PendingUpdate, and install refuses to run without them. The busy flag and the package are
 * shared between threads under the update's mutex, while the closed flag is atomic so that a
 * running download can poll it without locking.
 */
#include "update/update_service.hpp"

#include <cstdio>
#include <exception>
#include <memory>

#include "update/background_tasks.hpp"
#include "update/package_download.hpp"
#include "update/package_install.hpp"
#include "update/update_args.hpp"
#include "update/update_check.hpp"
#include "update/update_handles.hpp"

namespace corvana_arena_client_lib {

namespace json = boost::json;

namespace {

std::string unknown_rid_text(std::uint64_t rid) {
  return "the update handle " + std::to_string(rid) + " is unknown or has already been closed.";
}

// An absent text becomes JSON null, so the metadata has its date and body keys either way.
json::value optional_text(const std::optional<std::string>& text) {
  return text ? json::value(*text) : json::value(nullptr);
}

// Worked out at each use, inside a try block in both callers, because finding the running program
// can fail.
std::filesystem::path install_target(const UpdateServiceOptions& options) {
  return options.install_target.empty() ? package_install::running_executable() : options.install_target;
}

// One instance is shared by the four command handlers. Tasks capture a plain `this`, which is
// valid because destroying tasks_ waits for them. Config and options are const, so workers read
// them without a lock.
class UpdateService {
 public:
  UpdateService(EventSink& events, UpdaterConfig config, UpdateServiceOptions options)
      : events_(events), config_(std::move(config)), options_(std::move(options)) {}

  void check(const json::object& args, const Reply& reply);
  void download(const json::object& args, const Reply& reply);
  void install(const json::object& args, const Reply& reply);
  void close(const json::object& args, const Reply& reply);

 private:
  // Starts the installed program and ends this one. When it cannot be started, this version goes
  // on (the install stands: the next start runs the new one).
  void restart(const std::filesystem::path& installed);
  std::string user_agent() const { return "CorvanaDadir/" + options_.current_version + " (updater)"; }
  // Runs `task` on a worker; a worker that cannot be started is answered at once.
  void start(const Reply& reply, const std::string& failure_prefix, BackgroundTasks::Task task);
  void emit(std::uint64_t rid, const char* event, std::optional<json::object> data);
  // Keeps a found update under a new rid and returns the metadata the UI gets.
  json::object remember(const update_check::CheckRequest& request, const update_check::AvailableUpdate& found);

  EventSink& events_;
  const UpdaterConfig config_;
  const UpdateServiceOptions options_;
  // Used from the calling thread and from workers; it has its own lock.
  UpdateHandles handles_;
  BackgroundTasks tasks_;  // last: destroyed first, so no task outlives the members it uses
};

// Catches a failure to start the worker, not what the task throws later on its own thread, so each
// task turns its own exceptions into a reply.
void UpdateService::start(const Reply& reply, const std::string& failure_prefix, BackgroundTasks::Task task) {
  try {
    tasks_.run(std::move(task));
  } catch (const std::exception& e) {
    reply(CommandOutcome::failure(failure_prefix + "the work could not be started (" + e.what() + ")."));
  }
}

// Builds for example {"rid": 1, "event": "Progress", "data": {"chunkLength": 4096}}. Without data
// the key is left out, as for Finished.
void UpdateService::emit(std::uint64_t rid, const char* event, std::optional<json::object> data) {
  json::object payload;
  payload["rid"] = rid;
  payload["event"] = event;
  if (data) payload["data"] = std::move(*data);
  events_.emit(kUpdaterDownloadEvent, payload);
}

// Runs on the check's worker. The fields are filled in before the update is added to handles_, so
// no other thread sees it half built, and later readers need no lock for them. The request's
// headers are kept because the download sends them again.
json::object UpdateService::remember(const update_check::CheckRequest& request,
                                     const update_check::AvailableUpdate& found) {
  auto update = std::make_shared<PendingUpdate>();
  update->current_version = request.current_version;
  update->version = found.manifest.version.to_string();
  update->date = found.manifest.pub_date;
  update->body = found.manifest.notes;
  update->raw_json = found.manifest.raw;
  update->platform_key = request.target.platform_key;
  update->url = found.package.url;
  update->signature = found.package.signature;
  update->headers = request.headers;
  json::object metadata;
  metadata["currentVersion"] = update->current_version;
  metadata["version"] = update->version;
  metadata["date"] = optional_text(update->date);
  metadata["body"] = optional_text(update->body);
  metadata["rawJson"] = update->raw_json;
  // Must stay the last use of `update`, since the move leaves it null.
  metadata["rid"] = handles_.add(std::move(update));
  return metadata;
}

// Malformed arguments throw out of this call before any reply is made. Later failures, on this
// thread or on the worker, go through `reply` instead.
void UpdateService::check(const json::object& args, const Reply& reply) {
  auto decoded = update_args::check_args(args);
  // Static, so the task can use it after this call has returned, without capturing it.
  static const std::string kFailed = "Update check failed: ";
  if (config_.endpoints.empty()) {
    reply(CommandOutcome::failure(kFailed + "no update endpoint is configured."));
    return;
  }
  update_check::CheckRequest request;
  request.endpoints = config_.endpoints;
  request.current_version = options_.current_version;
  request.target = update_target::resolve(decoded.target);
  request.headers = std::move(decoded.headers);
  request.timeout = decoded.timeout.value_or(options_.default_check_timeout);
  request.user_agent = user_agent();

  start(reply, kFailed, [this, request = std::move(request), reply](const std::function<bool()>& cancelled) mutable {
    request.cancelled = cancelled;
    // Stays in place when the check finds nothing newer, so the UI gets null and not an error.
    CommandOutcome outcome = CommandOutcome::success(nullptr);
    try {
      if (auto found = update_check::check(request)) outcome = CommandOutcome::success(remember(request, *found));
    } catch (const std::exception& e) {
      outcome = CommandOutcome::failure(kFailed + e.what());
    }
    reply(std::move(outcome));
  });
}

// The caller names just the rid. The URL, signature, version and platform come from the stored
// update and the public key from the configuration, so the UI cannot swap any of them between
// check and download.
void UpdateService::download(const json::object& args, const Reply& reply) {
  const auto rid = update_args::rid(args);
  static const std::string kFailed = "Update download failed: ";
  const auto update = handles_.find(rid);
  if (!update) {
    reply(CommandOutcome::failure(kFailed + unknown_rid_text(rid)));
    return;
  }
  {
    // Testing and setting busy under one lock lets a single download or install run per update.
    // The block ends before the task is started, because the worker takes the same mutex.
    std::lock_guard lock(update->mutex);
    if (update->busy) {
      reply(CommandOutcome::failure(kFailed + "update " + std::to_string(rid) +
                                    " is already being downloaded or installed."));
      return;
    }
    update->busy = true;
    // Drops the bytes of an earlier download, so that if this one fails, install finds nothing to
    // use.
    update->package.reset();
  }
  package_download::DownloadRequest request;
  request.url = update->url;
  request.headers = update->headers;
  request.signature = update->signature;
  request.public_key = config_.pubkey;
  request.version = update->version;
  request.platform_key = update->platform_key;
  request.current_version = update->current_version;
  request.stall_timeout = options_.download_stall_timeout;
  request.timeout = options_.download_timeout;
  request.max_bytes = options_.max_package_bytes;
  request.user_agent = user_agent();

  // The task holds its own shared pointer, so the update outlives its removal by close.
  start(reply, kFailed,
        [this, rid, update, request = std::move(request), reply](const std::function<bool()>& cancelled) mutable {
          // Two things stop the transfer: the task being cancelled, or close marking this update.
          // Capturing by reference is enough because download_verified runs within this call.
          request.cancelled = [&cancelled, &update] { return cancelled() || update->closed.load(); };
          package_download::DownloadProgress progress;
          progress.started = [&](std::optional<std::uint64_t> length) {
            // When the length is not known, contentLength is null.
            emit(rid, "Started", json::object{{"contentLength", length ? json::value(*length) : json::value(nullptr)}});
          };
          progress.chunk = [&](std::size_t length) { emit(rid, "Progress", json::object{{"chunkLength", length}}); };
          progress.finished = [&] { emit(rid, "Finished", std::nullopt); };
          std::shared_ptr<const std::vector<std::uint8_t>> package;
          std::string failure;
          try {
            package = std::make_shared<const std::vector<std::uint8_t>>(
                package_download::download_verified(request, progress));
          } catch (const std::exception& e) {
            failure = kFailed + e.what();
          }
          {
            // Busy is cleared on success and on failure, and before the reply, so an install sent
            // in answer to it is not refused as busy. If close came after the last byte arrived,
            // the package is dropped here.
            std::lock_guard lock(update->mutex);
            update->busy = false;
            if (package && !update->closed) update->package = std::move(package);
          }
          reply(failure.empty() ? CommandOutcome::success(nullptr) : CommandOutcome::failure(failure));
        });
}

// Needs a finished download of the same rid. Once its task runs, an install is not interrupted:
// the task ignores its cancel function and does not look at the closed flag, so replacing the
// program is not cut short halfway.
void UpdateService::install(const json::object& args, const Reply& reply) {
  const auto rid = update_args::rid(args);
  static const std::string kFailed = "Update install failed: ";
  const auto update = handles_.find(rid);
  if (!update) {
    reply(CommandOutcome::failure(kFailed + unknown_rid_text(rid)));
    return;
  }
  std::shared_ptr<const std::vector<std::uint8_t>> package;
  {
    std::lock_guard lock(update->mutex);
    if (update->busy) {
      reply(CommandOutcome::failure(kFailed + "update " + std::to_string(rid) +
                                    " is still being downloaded or installed."));
      return;
    }
    if (!update->package) {
      reply(CommandOutcome::failure(kFailed + "update " + std::to_string(rid) +
                                    " has not been downloaded and verified yet."));
      return;
    }
    // Blocks a new download, which would otherwise reset the stored package during the install.
    update->busy = true;
    package = update->package;
  }
  start(reply, kFailed, [this, update, package, reply](const std::function<bool()>&) {
    std::string failure;
    std::filesystem::path installed;
    try {
      installed = package_install::install_update(install_target(options_), *package);
    } catch (const std::exception& e) {
      failure = kFailed + e.what() + ".";
    }
    {
      // A failed install keeps the package, so it can be tried again without another download.
      // After a successful one, a second install is refused until the update is downloaded again.
      std::lock_guard lock(update->mutex);
      update->busy = false;
      if (failure.empty()) update->package.reset();  // installed; the bytes are no longer needed
    }
    if (failure.empty() && options_.end_app) restart(installed);
    reply(failure.empty() ? CommandOutcome::success(nullptr) : CommandOutcome::failure(failure));
  });
}

// The new program is started before end_app is called, so a failed start returns early with this
// one still running. That failure goes to stderr alone; the install is still answered as a
// success.
void UpdateService::restart(const std::filesystem::path& installed) {
  try {
    package_install::start_program(installed, options_.restart_args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvana-dadir: the update is installed, but the new version could not be started: %s\n",
                 e.what());
    return;
  }
  options_.end_app();
}

// Removing the entry makes later commands with this rid fail as unknown. The flag reaches a
// download that already holds the pointer and can no longer be told through the map.
void UpdateService::close(const json::object& args, const Reply& reply) {
  const auto rid = update_args::rid(args);
  const auto update = handles_.remove(rid);
  if (!update) {
    reply(CommandOutcome::failure("Update close failed: " + unknown_rid_text(rid)));
    return;
  }
  update->closed = true;  // a download still running stops and keeps nothing
  reply(CommandOutcome::success(nullptr));
}

}  // namespace

void register_update_commands(CommandTable& table, EventSink& events, const UpdaterConfig& config,
                              UpdateServiceOptions options) {
  try {
    // Has to come before the options are moved into the service below.
    for (const auto& path : package_install::remove_stale_temporaries(install_target(options))) {
      std::fprintf(stderr, "corvana-dadir: removed %s, left by an interrupted update\n", path.string().c_str());
    }
  } catch (const std::exception&) {
    // No program to look beside: an install will say so.
  }
  // The handlers share ownership, so the service goes away with the last of them.
  auto service = std::make_shared<UpdateService>(events, config, std::move(options));
  table.add("plugin:updater|check", [service](const json::object& args, Reply reply) { service->check(args, reply); });
  table.add("plugin:updater|download",
            [service](const json::object& args, Reply reply) { service->download(args, reply); });
  table.add("plugin:updater|install",
            [service](const json::object& args, Reply reply) { service->install(args, reply); });
  table.add("plugin:updater|close", [service](const json::object& args, Reply reply) { service->close(args, reply); });
}

}  // namespace corvana_arena_client_lib
