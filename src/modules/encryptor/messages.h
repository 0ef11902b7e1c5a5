#pragma once
// Every text the encryptor answers, in one place. Braces are filled with fmt.

#include <cstdint>
#include <string_view>

namespace kestrav::encryptor::text {

// Header fields, writing and reading alike; the braces hold the I/O error text.
inline constexpr std::string_view kVersionField = ": {}";
inline constexpr std::string_view kNonceField = " nonce : {}";
inline constexpr std::string_view kSaltField = " salt : {}";
inline constexpr std::string_view kNameLengthField = ": {}";
inline constexpr std::string_view kNameField = ": {}";
inline constexpr std::string_view kSizeField = ": {}";
// What a source that ends early reports inside the field texts.
inline constexpr std::string_view kUnexpectedEnd = "unexpected end of file";

// Key derivation and the cipher: the library's own error text.
inline constexpr std::string_view kDeriveFailed = ": {}";
inline constexpr std::string_view kCipherFailed = ": {}";

// Single files and batches.
inline constexpr std::string_view kPathNotFound = "PATH_NOT_FOUND: {}";
inline constexpr std::string_view kMetadataFailed = ": {}";
inline constexpr std::string_view kSourceTooLarge = "{}MB 512MB";
inline constexpr std::string_view kEncryptedTooLarge = "{}MB";
inline constexpr std::string_view kAccessDenied = ": {}";   // the path
inline constexpr std::string_view kPathFailed = " {}: {}";  // the path, the error text
inline constexpr std::string_view kReadPayload = ": {}";
inline constexpr std::string_view kWritePayload = ": {}";
inline constexpr std::string_view kCreateFolder = ": {}";

// Secure erase.
inline constexpr std::string_view kOverwritePass = "overwrite pass {}: {}";
inline constexpr std::string_view kRemoveEmptiedFolder = ": {}";
// A file whose content other names (hard links) share: overwriting it would overwrite theirs.
inline constexpr std::string_view kHasOtherNames =
    "FILE_HAS_OTHER_NAMES: the file has other names (hard links) that share its content, nothing was "
    "overwritten or removed: {} ({} names)";
// The path led elsewhere once passes had run: the erase stops there.
inline constexpr std::string_view kEraseStopped =
    "PATH_CHANGED: the path changed after the command started, the erase stopped and nothing outside the path "
    "was touched: {} ({})";

// The note of an erase in progress could not be written: nothing was touched.
inline constexpr std::string_view kEraseNoteFailed = "ERASE_NOTE_FAILED: the erase was not started, nothing was touched: {} ({})";
// A pass failed once the file had its hidden name: it stays under that name, and the next start
// finishes its erase.
inline constexpr std::string_view kEraseKeptHidden = "{}; the partly overwritten file is kept as {}, and its erase is finished when the program starts next";
// A hidden file an interrupted erase left, which the start could not reach: the note stays and
// the next start tries again. The braces: the hidden file, the reason.
inline constexpr std::string_view kErasePending =
    "ERASE_PENDING: {} still holds the data of an interrupted erase; it could not be reached: {}; the erase is "
    "tried again at the next start";
inline constexpr std::string_view kEraseFolderUnreachable = "its folder {} cannot be opened ({})";
inline constexpr std::string_view kEraseFolderOtherDevice =
    "its folder {} is on another device than the file was (its drive may not be mounted)";
inline constexpr std::string_view kEraseFolderOtherFolder = "its folder {} is another folder now";
inline constexpr std::string_view kEraseNoteUnreadable = "the note of the erase cannot be read";
// Why an entry of a folder erase stayed.
inline constexpr std::string_view kArrivedAfterPacking = "arrived after packing";
inline constexpr std::string_view kChangedAfterPacking = "changed after packing";
inline constexpr std::string_view kNotPacked = "not packed";
inline constexpr std::string_view kProtectedReason = "protected";
// A folder erase refused for what is in it: the folder, the entries and their reasons.
inline constexpr std::string_view kTreeRefused = "the folder {} was not erased, nothing in it was touched: {}";
// The source of an encryption is another file, or changed, by the time it is to be erased.
inline constexpr std::string_view kChangedSinceRead = "it changed after it was read for the encryption";

// The encrypted file is complete, but the erase asked for did not (wholly) happen.
inline constexpr std::string_view kNotErased = "NOT_ERASED: encrypted to {}; the original was not erased: {}";
inline constexpr std::string_view kFolderNotErased = "NOT_ERASED: encrypted to {}; the folder was not erased: {}";
inline constexpr std::string_view kFolderEraseFailed = "NOT_ERASED: encrypted to {}; the erase stopped: {}; {} files stay";
inline constexpr std::string_view kOtherNamesReason = "it has other names ({} names)";
// The answer's note when a folder erase left something.
inline constexpr std::string_view kFolderEraseStopped = "the archive {} is complete; the erase stopped: {} files stay";
inline constexpr std::string_view kFolderEraseLeft = "the archive {} is complete; left in the folder: {}";
inline constexpr std::string_view kFolderEraseRefused =
    "the archive {} is complete; the folder was not erased, nothing in it was touched: {}";
inline constexpr std::string_view kLeftItem = "{} ({})";
inline constexpr std::string_view kLeftMore = "and {} more";

// Another task holds a path this one would act on.
inline constexpr std::string_view kBusy = "BUSY: {} is in use by another task ({}), nothing was touched";

// Folder encryption.
inline constexpr std::string_view kNotDirectory = "PATH_NOT_DIRECTORY: {}";
inline constexpr std::string_view kOutputInsideFolder = "OUTPUT_INSIDE_FOLDER: {}";
inline constexpr std::string_view kFolderTooLarge = "FOLDER_TOO_LARGE: packed {}MB > 512MB";
inline constexpr std::string_view kCancelled = "CANCELLED";
inline constexpr std::string_view kListFailed = " {}: {}";      // the folder, the error text
inline constexpr std::string_view kEntryFailed = ": {}";        // the error text
inline constexpr std::string_view kFileReadFailed = " {}: {}";  // the file, the error text
inline constexpr std::string_view kZipEntryFailed = ": {}";     // the ZIP writer's text
inline constexpr std::string_view kZipFinishFailed = "ZIP : {}";
inline constexpr std::string_view kOutputCreateFailed = ": {}";
inline constexpr std::string_view kFolderName = "folder";
inline constexpr std::string_view kFolderOutput = "{}.zip.enc";
inline constexpr std::string_view kFolderStoredName = "{}.zip";
inline constexpr std::string_view kFolderDetail = "{} secure_erase={}";

// Batches.
inline constexpr std::string_view kFileTooLarge = "FILE_TOO_LARGE: {} ({}MB > 512MB)";
inline constexpr std::string_view kPermissionDenied = "PERMISSION_DENIED: {}";
inline constexpr std::string_view kJobEnded = "task: {}";
inline constexpr std::string_view kEncryptBatchDetail = "encrypted={} errors={} secure_erase={}";
inline constexpr std::string_view kDecryptBatchDetail = "decrypted={} errors={}";
// After the counts: the names the outputs took (a taken name gives way to report_1.txt ...).
inline constexpr std::string_view kDecryptBatchOutputs = " outputs={}";
inline constexpr std::string_view kDecryptedFallbackName = "decrypted";

// Progress stages.
inline constexpr std::string_view kStagePacking = "packing";
inline constexpr std::string_view kStageEncrypting = "encrypting";
inline constexpr std::string_view kStageDecrypting = "decrypting";
// A folder encryption's erase of the originals, once the archive is complete.
inline constexpr std::string_view kStageErasing = "erasing";
inline constexpr std::string_view kStageDone = "done";

// Activity-log rows.
inline constexpr std::string_view kModule = "encryptor";

}  // namespace kestrav::encryptor::text

namespace kestrav::encryptor {

inline constexpr std::uint64_t kMaxSourceBytes = 536'870'912;     // 512 MiB
inline constexpr std::uint64_t kMaxEncryptedBytes = 536'871'168;  // 512 MiB + 256
inline constexpr std::size_t kEraseChunk = 1'048'576;

}  // namespace kestrav::encryptor
