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

-- The schema account that every terminal connects with.
SELECT 'CREATE ROLE vostrel_terminal LOGIN NOINHERIT'
 WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'vostrel_terminal')
\gexec

\if :{?terminal_password}
SELECT format('ALTER ROLE vostrel_terminal PASSWORD %L', :'terminal_password')
\gexec
\else
\warn 'VOSTREL_TERMINAL_PASSWORD is not set: the terminal role keeps its password (or has none).'
\endif

-- Package names in the terminal's statements carry no schema prefix beyond the package's
-- own (PKG_AVTOR.LOGIN); DECODE comes from orafce's oracle schema.
ALTER ROLE vostrel_terminal SET search_path = public, oracle;
