-- Cluster-wide roles of the exchange. Run once per cluster as a superuser, before
-- install.sh, with the terminal role's password in the environment variable
-- VOSTREL_TERMINAL_PASSWORD (never on a command line):
--   VOSTREL_TERMINAL_PASSWORD=... psql -X -v ON_ERROR_STOP=1 -d postgres -f exchange/roles.sql
-- Roles that already exist are kept; the terminal role's password is set whenever the
-- variable is given, so the caller's deployment settings and the cluster always agree.

\getenv terminal_password VOSTREL_TERMINAL_PASSWORD

-- Owns every object of the exchange; nobody logs in as it.
SELECT 'CREATE ROLE vostrel_owner NOLOGIN'
 WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'vostrel_owner')
\gexec

-- Holds the terminal's rights; nobody logs in as it. Every participant's account
-- (admin.create_participant) is a member and inherits them.
SELECT 'CREATE ROLE vostrel_desk NOLOGIN'
 WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'vostrel_desk')
\gexec

-- The shared account of the local demo: every demo terminal connects with it. It has no
-- rights of its own; only demo.sql (admin.allow_shared_account) makes it a member of
-- vostrel_desk, reading every participant's rows. A real exchange gives every participant
-- an account of its own instead.
SELECT 'CREATE ROLE vostrel_terminal LOGIN INHERIT'
 WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'vostrel_terminal')
\gexec
ALTER ROLE vostrel_terminal INHERIT;

\if :{?terminal_password}
SELECT format('ALTER ROLE vostrel_terminal PASSWORD %L', :'terminal_password')
\gexec
\else
\warn 'VOSTREL_TERMINAL_PASSWORD is not set: the terminal role keeps its password (or has none).'
\endif

-- Package names in the terminal's statements carry no schema prefix beyond the package's
-- own (PKG_AVTOR.LOGIN); DECODE comes from orafce's oracle schema.
ALTER ROLE vostrel_terminal SET search_path = public, oracle;
