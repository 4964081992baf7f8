-- Extensions need a superuser; everything after this file is created by vostrel_owner.
RESET ROLE;

CREATE EXTENSION IF NOT EXISTS pgcrypto WITH SCHEMA public;
CREATE EXTENSION IF NOT EXISTS orafce;

-- orafce opens several of its package schemas to everybody. The terminal needs only the
-- oracle schema (DECODE); file access, pipes and dynamic SQL stay closed to it.
REVOKE USAGE ON SCHEMA utl_file, dbms_pipe, dbms_alert, dbms_sql, dbms_output,
    dbms_utility, dbms_assert, dbms_random, plunit, plvdate, plvstr, plvchr, plvsubst, plvlex
  FROM PUBLIC;
