-- Rights on the schemas of the exchange. Run as a superuser.
RESET ROLE;

-- The schemas themselves (pkg_avtor, pkg_accept, internal, admin, rls) are created by
-- migrations/. Secrets, configuration and the audit trail are never readable by the
-- terminal role, nor the operator's administration functions.
REVOKE ALL ON SCHEMA internal, admin FROM PUBLIC;

-- Routines the owner creates later are not executable by PUBLIC; the terminal role gets
-- EXECUTE on the package procedures only (here for later files, and again in 90_grants.sql).
ALTER DEFAULT PRIVILEGES FOR ROLE vostrel_owner REVOKE EXECUTE ON ROUTINES FROM PUBLIC;
ALTER DEFAULT PRIVILEGES FOR ROLE vostrel_owner IN SCHEMA pkg_avtor
    GRANT EXECUTE ON ROUTINES TO vostrel_desk;
ALTER DEFAULT PRIVILEGES FOR ROLE vostrel_owner IN SCHEMA pkg_accept
    GRANT EXECUTE ON ROUTINES TO vostrel_desk;
