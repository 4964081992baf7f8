-- Live market: every committed change to bids, offers, deals and deal information is
-- announced on the channel vostrel_market, so that terminals that asked for it refresh their
-- boards and tell the dealer about what concerns the bank.
--
-- One notification per transaction: statement-level triggers read the changed rows from
-- their transition tables and gather what routing needs into a transaction-local setting;
-- a deferred constraint trigger sends the gathered payload once, when the transaction
-- commits, and clears it. NOTIFY is delivered only at commit, so a terminal that refreshes
-- on a notification always sees the change; a rolled-back transaction announces nothing.
--
-- The payload carries routing data only, never amounts, rates or ids:
--   {"k": ["R", "T", "B", "I"], "b": [101, 102], "m": true}
--   k  kinds of rows changed: R preliminary bids, T firm bids, B deals, I deal information
--   b  participant codes whose own panes changed (the bid's or deal's participants, and the
--      participant whose preliminary bid a published firm bid answers)
--   m  true when rows that every participant sees changed (published active preliminary
--      bids, published deal information)
--   a  true when the tables were emptied (TRUNCATE): everybody refreshes
-- LISTEN cannot be restricted to a role, so whatever a payload says, any account of the
-- exchange may read; a hidden bid shows up only as its own participant's code.
SET ROLE vostrel_owner;

-- Adds one statement's routing data to what the transaction has gathered so far.
CREATE OR REPLACE FUNCTION internal.live_gather(p_kind text, p_banks integer[], p_market boolean)
    RETURNS void
    LANGUAGE plpgsql SET search_path = pg_catalog AS $$
DECLARE
    v_old jsonb := nullif(current_setting('vostrel.live_pending', true), '')::jsonb;
    v_kinds text[];
    v_banks integer[];
BEGIN
    IF v_old IS NULL THEN
        v_old := jsonb_build_object('k', '[]'::jsonb, 'b', '[]'::jsonb, 'm', false);
    END IF;
    SELECT coalesce(array_agg(DISTINCT k ORDER BY k), '{}')
      INTO v_kinds
      FROM (SELECT jsonb_array_elements_text(v_old -> 'k') AS k UNION SELECT p_kind) x;
    SELECT coalesce(array_agg(DISTINCT b ORDER BY b), '{}')
      INTO v_banks
      FROM (SELECT (jsonb_array_elements_text(v_old -> 'b'))::integer AS b
            UNION SELECT unnest(p_banks)) x
     WHERE b IS NOT NULL;
    PERFORM set_config('vostrel.live_pending',
                       jsonb_build_object('k', to_jsonb(v_kinds), 'b', to_jsonb(v_banks),
                                          'm', (v_old ->> 'm')::boolean OR coalesce(p_market, false))::text,
                       true);
END $$;

-- Statement-level: the routing data of one statement's changed rows. The transition tables
-- are new_rows (INSERT, UPDATE) and old_rows (UPDATE, DELETE).
CREATE OR REPLACE FUNCTION internal.live_collect() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog, public AS $$
DECLARE
    v_banks  integer[];
    v_market boolean;
BEGIN
    IF TG_TABLE_NAME = 'su_reklama' THEN
        IF TG_OP = 'INSERT' THEN
            SELECT array_agg(DISTINCT re_bank), bool_or(re_pub = 1 AND re_sost IN (1, 2))
              INTO v_banks, v_market FROM new_rows;
        ELSIF TG_OP = 'UPDATE' THEN
            SELECT array_agg(DISTINCT re_bank), bool_or(re_pub = 1 AND re_sost IN (1, 2))
              INTO v_banks, v_market
              FROM (SELECT re_bank, re_pub, re_sost FROM new_rows
                    UNION ALL SELECT re_bank, re_pub, re_sost FROM old_rows) x;
        ELSE
            SELECT array_agg(DISTINCT re_bank), bool_or(re_pub = 1 AND re_sost IN (1, 2))
              INTO v_banks, v_market FROM old_rows;
        END IF;
        PERFORM internal.live_gather('R', v_banks, v_market);
    ELSIF TG_TABLE_NAME = 'su_taklif' THEN
        -- A firm bid concerns its own participant and, while it is published, the
        -- participant whose preliminary bid it answers ("bids to me").
        IF TG_OP = 'INSERT' THEN
            SELECT array_agg(DISTINCT b) INTO v_banks
              FROM (SELECT n.ta_bank AS b FROM new_rows n
                    UNION SELECT r.re_bank FROM new_rows n
                                JOIN su_reklama r ON r.re_id = n.ta_reklama WHERE n.ta_pub = 1) x;
        ELSIF TG_OP = 'UPDATE' THEN
            SELECT array_agg(DISTINCT b) INTO v_banks
              FROM (SELECT c.ta_bank AS b FROM (SELECT ta_bank FROM new_rows
                                                UNION ALL SELECT ta_bank FROM old_rows) c
                    UNION SELECT r.re_bank
                            FROM (SELECT ta_reklama, ta_pub FROM new_rows
                                  UNION ALL SELECT ta_reklama, ta_pub FROM old_rows) c
                            JOIN su_reklama r ON r.re_id = c.ta_reklama WHERE c.ta_pub = 1) x;
        ELSE
            SELECT array_agg(DISTINCT b) INTO v_banks
              FROM (SELECT o.ta_bank AS b FROM old_rows o
                    UNION SELECT r.re_bank FROM old_rows o
                                JOIN su_reklama r ON r.re_id = o.ta_reklama WHERE o.ta_pub = 1) x;
        END IF;
        PERFORM internal.live_gather('T', v_banks, false);
    ELSIF TG_TABLE_NAME = 'su_bitim' THEN
        IF TG_OP = 'DELETE' THEN
            SELECT array_agg(DISTINCT b) INTO v_banks
              FROM (SELECT bi_sbank AS b FROM old_rows UNION SELECT bi_bbank FROM old_rows) x;
        ELSE
            SELECT array_agg(DISTINCT b) INTO v_banks
              FROM (SELECT bi_sbank AS b FROM new_rows UNION SELECT bi_bbank FROM new_rows) x;
            IF TG_OP = 'UPDATE' THEN
                v_banks := v_banks || ARRAY(SELECT bi_sbank FROM old_rows UNION SELECT bi_bbank FROM old_rows);
            END IF;
        END IF;
        PERFORM internal.live_gather('B', v_banks, false);
    ELSIF TG_TABLE_NAME = 'su_info' THEN
        IF TG_OP = 'INSERT' THEN
            SELECT bool_or(in_pub = 1) INTO v_market FROM new_rows;
        ELSIF TG_OP = 'UPDATE' THEN
            SELECT bool_or(in_pub = 1) INTO v_market
              FROM (SELECT in_pub FROM new_rows UNION ALL SELECT in_pub FROM old_rows) x;
        ELSE
            SELECT bool_or(in_pub = 1) INTO v_market FROM old_rows;
        END IF;
        PERFORM internal.live_gather('I', '{}', v_market);
    END IF;
    RETURN NULL;
END $$;

-- Deferred to commit: sends what the transaction gathered, once; later rows find it sent.
CREATE OR REPLACE FUNCTION internal.live_flush() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog AS $$
DECLARE
    v_pending text := nullif(current_setting('vostrel.live_pending', true), '');
BEGIN
    IF v_pending IS NOT NULL THEN
        PERFORM pg_notify('vostrel_market', v_pending);
        PERFORM set_config('vostrel.live_pending', '', true);
    END IF;
    RETURN NULL;
END $$;

-- Emptied tables (operators, tests): everybody refreshes. Identical payloads of one
-- transaction are delivered once.
CREATE OR REPLACE FUNCTION internal.live_truncated() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog AS $$
BEGIN
    PERFORM pg_notify('vostrel_market', '{"k": [], "b": [], "m": true, "a": true}');
    RETURN NULL;
END $$;

DO $$
DECLARE
    t text;
BEGIN
    FOREACH t IN ARRAY ARRAY['su_reklama', 'su_taklif', 'su_bitim', 'su_info'] LOOP
        -- A trigger with transition tables serves one event only.
        EXECUTE format('CREATE OR REPLACE TRIGGER %1$s_live_ins AFTER INSERT ON public.%1$s '
                       'REFERENCING NEW TABLE AS new_rows '
                       'FOR EACH STATEMENT EXECUTE FUNCTION internal.live_collect()', t);
        EXECUTE format('CREATE OR REPLACE TRIGGER %1$s_live_upd AFTER UPDATE ON public.%1$s '
                       'REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows '
                       'FOR EACH STATEMENT EXECUTE FUNCTION internal.live_collect()', t);
        EXECUTE format('CREATE OR REPLACE TRIGGER %1$s_live_del AFTER DELETE ON public.%1$s '
                       'REFERENCING OLD TABLE AS old_rows '
                       'FOR EACH STATEMENT EXECUTE FUNCTION internal.live_collect()', t);
        EXECUTE format('CREATE OR REPLACE TRIGGER %1$s_live_trunc AFTER TRUNCATE ON public.%1$s '
                       'FOR EACH STATEMENT EXECUTE FUNCTION internal.live_truncated()', t);
        -- Constraint triggers cannot be replaced in place.
        EXECUTE format('DROP TRIGGER IF EXISTS %1$s_live_flush ON public.%1$s', t);
        EXECUTE format('CREATE CONSTRAINT TRIGGER %1$s_live_flush '
                       'AFTER INSERT OR UPDATE OR DELETE ON public.%1$s '
                       'DEFERRABLE INITIALLY DEFERRED '
                       'FOR EACH ROW EXECUTE FUNCTION internal.live_flush()', t);
    END LOOP;
END $$;

REVOKE ALL ON FUNCTION internal.live_gather(text, integer[], boolean), internal.live_collect(),
                       internal.live_flush(), internal.live_truncated() FROM PUBLIC;

RESET ROLE;
