/*
 * Declares the six commands, each taking a dispatched call and returning its JSON answer or an
 * error text.
 */
#pragma once
// The encryptor's front-end commands.

#include "dispatch/command.h"

namespace kestrav::encryptor {

Result encrypt_file(dispatch::Call& call);
Result decrypt_file(dispatch::Call& call);
Result secure_erase(dispatch::Call& call);
Result encrypt_folder(dispatch::Call& call);
Result encrypt_batch(dispatch::Call& call);
Result decrypt_batch(dispatch::Call& call);

}  // namespace kestrav::encryptor
