-- The security database: applications, users and groups, group membership, the
-- rights of users and groups on windows, menus, controls and Rowframe columns,
-- and the template rows the scanner records. Names are kept in lower case: the
-- security service looks applications, users, groups, windows and controls up
-- in lower case. The column window is quoted: the word is reserved in the SQL
-- of some databases (PostgreSQL's among them).

CREATE TABLE security_apps (
  application CHAR(32) NOT NULL,
  description CHAR(64),
  PRIMARY KEY (application)
);

-- user_type 0 is a user, 1 a group. The rights rows of an item are sorted by
-- priority, ascending.
CREATE TABLE security_users (
  name CHAR(16) NOT NULL,
  description CHAR(32),
  priority INTEGER,
  user_type INTEGER,
  PRIMARY KEY (name)
);

CREATE TABLE security_groupings (
  group_name CHAR(16) NOT NULL,
  user_name CHAR(16) NOT NULL,
  PRIMARY KEY (group_name, user_name)
);

-- status: "I" invisible, "E" enabled, "D" disabled.
CREATE TABLE security_info (
  application CHAR(32) NOT NULL,
  "window" CHAR(64) NOT NULL,
  control CHAR(64) NOT NULL,
  user_name CHAR(16) NOT NULL,
  status CHAR(1)
);

CREATE TABLE security_template (
  application CHAR(32) NOT NULL,
  "window" CHAR(64) NOT NULL,
  control CHAR(128) NOT NULL,
  object_type CHAR(24),
  description CHAR(254),
  PRIMARY KEY (application, "window", control)
);

-- The service reads the rights of one application and user, for one window or for all.
CREATE INDEX security_info_lookup ON security_info (application, user_name, "window");
