// A service database in a temporary folder: the shipped tables from resources/schema.sql plus
// vd_share_file, opened as the service's connection. A second connection lets tests look at
// and change the file behind the service's back.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs SQL on a connection of its own; fails the test on an error.
  void Sql(const std::string& sql);
  // The first column of the first row as text ("" without a row; "<null>" for NULL).
  std::string Value(const std::string& sql);
  std::string DbPath() const { return dir_ / "etc/Vardel.db"; }

  TempDir dir_;
};

// The exact statement the share records use.
inline constexpr const char* kCreateShareFileTable =
    "create table vd_share_file(sharePath char(256),shareMode char(4),shareTime char(20),"
    "shareDescri char(128),shareTo char(32),shareKey char(20),shareStart char(20),"
    "shareFrom char(32));";
