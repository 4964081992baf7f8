-- The extensions (pgcrypto, orafce) are created by migrations/; this needs a superuser.
RESET ROLE;

-- orafce opens several of its package schemas to everybody. The terminal needs only the
-- oracle schema (DECODE); file access, pipes and dynamic SQL stay closed to it.
REVOKE USAGE ON SCHEMA utl_file, dbms_pipe, dbms_alert, dbms_sql, dbms_output,
    dbms_utility, dbms_assert, dbms_random, plunit, plvdate, plvstr, plvchr, plvsubst, plvlex
  FROM PUBLIC;
