// Helpers shared by the logging tests: a private temporary directory and whole-file reads.
#pragma once

#include <gtest/gtest.h>

#include "support/files.h"

namespace parvell::logging::test {

using parvell::test::read_file;
using parvell::test::TempDir;
using parvell::test::write_file;

}  // namespace parvell::logging::test
