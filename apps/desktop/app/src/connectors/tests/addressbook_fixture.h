// AddressBook sources made by a test under its HOME, with the tables and columns the
// reader and the social-profile write rely on. The standard pair "A" and "B" (and a folder
// "0" that holds no database) covers every kind of card the reader must tell apart.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sqlite_file.h"

namespace contacts_testing {

namespace fs = std::filesystem;

inline fs::path sources_dir(const fs::path& home) {
  return home / "Library" / "Application Support" / "AddressBook" / "Sources";
}

inline constexpr const char* kSchema = R"SQL(
  CREATE TABLE ZABCDRECORD (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, ZFIRSTNAME VARCHAR, ZLASTNAME VARCHAR,
                            ZORGANIZATION VARCHAR);
  CREATE TABLE ZABCDPHONENUMBER (Z_PK INTEGER PRIMARY KEY, ZOWNER INTEGER, ZFULLNUMBER VARCHAR);
  CREATE TABLE ZABCDEMAILADDRESS (Z_PK INTEGER PRIMARY KEY, ZOWNER INTEGER, ZADDRESS VARCHAR);
  CREATE TABLE ZABCDSOCIALPROFILE (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZOWNER INTEGER,
                                   ZORDERINGINDEX INTEGER, ZSERVICENAME VARCHAR, ZUSERNAME VARCHAR,
                                   ZURLSTRING VARCHAR, ZUNIQUEID VARCHAR);
  CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER);
)SQL";

// Creates <Sources>/<folder>/AddressBook-v22.abcddb with the schema and the rows of `sql`.
inline fs::path make_source(const fs::path& home, const std::string& folder, const std::string& sql) {
  const fs::path path = sources_dir(home) / folder / "AddressBook-v22.abcddb";
  connector_testing::write_sqlite_file(path, std::string(kSchema) + sql);
  return path;
}

// Source A (index 0): Anna Berg; Berg of ACME (no first name); Solo (last name only, so
// absent from the lookup); ACME Corp (organization only, digit-less phone, and a later row
// for Anna's number); a card with no name at all; rows of an unknown owner 99; a social
// profile without a service. The social-profile entity is 31 and its counter (40) is above
// the table's largest key.
// Source B (index 1): Bob (empty last name, e-mail in capitals, the phone Berg also has);
// a card whose first name is empty; Carl Anders with an 11-digit number; a short number.
// Folder "0" sorts first but holds no database, so it takes no index.
inline void make_standard_book(const fs::path& home) {
  fs::create_directories(sources_dir(home) / "0");
  make_source(home, "A", R"SQL(
    INSERT INTO ZABCDRECORD (Z_PK, ZFIRSTNAME, ZLASTNAME, ZORGANIZATION) VALUES
      (1, 'Anna', 'Berg', NULL), (2, NULL, 'Berg', 'ACME'), (3, NULL, 'Solo', NULL),
      (4, NULL, NULL, 'ACME Corp'), (5, NULL, NULL, NULL);
    INSERT INTO ZABCDPHONENUMBER (ZOWNER, ZFULLNUMBER) VALUES
      (1, '912 34 567'), (2, '(555) 123-4567'), (3, '+1 212 555 0100'), (4, 'n/a'), (99, '+4712345678'),
      (4, '91234567'), (1, NULL);
    INSERT INTO ZABCDEMAILADDRESS (ZOWNER, ZADDRESS) VALUES
      (1, 'Anna.Berg@Example.com'), (4, 'sales@acme.example'), (3, 'solo@example.com'), (99, 'ghost@example.com');
    INSERT INTO ZABCDSOCIALPROFILE (Z_PK, Z_ENT, ZOWNER, ZSERVICENAME, ZUSERNAME) VALUES
      (1, 31, 1, 'Twitter', 'AnnaB'), (2, 31, 1, NULL, 'ghost'), (3, 31, 99, 'x', 'nobody'), (4, 31, 4, 'linkedin', ''),
      (5, 31, 4, 'x', 'acmecorp');
    INSERT INTO Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_SUPER, Z_MAX) VALUES
      (19, 'ABCDRecord', 0, 5), (31, 'ABCDSocialProfile', 0, 40);
  )SQL");
  make_source(home, "B", R"SQL(
    INSERT INTO ZABCDRECORD (Z_PK, ZFIRSTNAME, ZLASTNAME, ZORGANIZATION) VALUES
      (1, 'Bob', '', NULL), (2, '', NULL, NULL), (7, 'Carl', 'Anders', NULL);
    INSERT INTO ZABCDPHONENUMBER (ZOWNER, ZFULLNUMBER) VALUES
      (1, '555-123-4567'), (2, '12'), (7, '1-800-555-0199');
    INSERT INTO ZABCDEMAILADDRESS (ZOWNER, ZADDRESS) VALUES (1, 'BOB@EXAMPLE.COM');
    INSERT INTO Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_SUPER, Z_MAX) VALUES (22, 'ABCDSocialProfile', 0, 0);
  )SQL");
}

}  // namespace contacts_testing
