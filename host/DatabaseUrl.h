// The option "database": what it says, and how to keep a password in it from being seen.
#ifndef TANSY_HOST_DATABASE_URL_H
#define TANSY_HOST_DATABASE_URL_H

#include <string>

#include "db_layer/Connect.h"

namespace Tansy::Host {

// Names a SQLite file.
db_layer::DBParam SqliteParam(const std::string& file);

// Reads sqlite:FILE or postgresql://USER:PASSWORD@HOST:PORT/NAME?PARAMETERS, of which NAME alone must be there. Returns
// "", or what would be right ("give ...").
std::string ParseDatabaseUrl(const std::string& url, db_layer::DBParam& param);

// Does the reverse, with the password.
std::string DatabaseUrlOf(const db_layer::DBParam& param);

// Overwrites the passwords of URLs among the arguments of this process, which every user of the machine can read.
void HidePasswords(int argc, char** argv);

}  // namespace Tansy::Host

#endif  // TANSY_HOST_DATABASE_URL_H
