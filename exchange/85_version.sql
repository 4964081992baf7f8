-- Which release of the exchange this database holds. install.sh records the version it
-- installed (the project's version) after the other files; the terminal shows it in
-- "О программе" through PKG_AVTOR.SCHEMA_VERSION.
SET ROLE vostrel_owner;

-- The record is internal.schema_version (migrations/).

-- Records the installed version; installing the same version again changes nothing.
CREATE OR REPLACE PROCEDURE internal.set_schema_version(p_version text)
    LANGUAGE plpgsql SET search_path = pg_catalog AS $$
BEGIN
    INSERT INTO internal.schema_version (version) VALUES (p_version)
    ON CONFLICT (one_row) DO UPDATE
        SET version = excluded.version, installed_at = excluded.installed_at
        WHERE internal.schema_version.version IS DISTINCT FROM excluded.version;
END $$;

-- The installed version; NULL when none was recorded.
CREATE OR REPLACE PROCEDURE pkg_avtor.schema_version(OUT p_version text)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
BEGIN
    SELECT v.version INTO p_version FROM internal.schema_version v;
END $$;
