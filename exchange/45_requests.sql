-- Exactly-once bid actions. The terminal gives every bid action (NEW_ZAY, SNYAT_ZAY,
-- PUBLIC_ZAY, GO_DEAL) a request id of its own and sends it in the call's transaction as the
-- setting "vostrel.request_id" (set_config(..., true), pipelined with the call), never as a
-- parameter of the call. The action records its result under that id in its own transaction;
-- the same id again is answered with the recorded result and acts no second time. When an
-- answer is lost, the terminal asks PKG_ACCEPT.REQUEST_OUTCOME with the same id: the recorded
-- result, or, for an id the exchange never recorded, "not done" (code 6), recorded at once so
-- that the action, should it still arrive, does not act either. An action still running
-- holds its id's key: the question waits for it to end and so never answers too early.
-- Ids are kept per database account (one per participant): a desk neither sees nor
-- disturbs another's.
SET ROLE vostrel_owner;

-- Recorded results are kept in internal.bid_request (migrations/).

-- The request id sent with this call; NULL when none was sent (the call acts as always).
CREATE OR REPLACE FUNCTION internal.request_id() RETURNS uuid
    LANGUAGE plpgsql STABLE AS $$
DECLARE
    v text := current_setting('vostrel.request_id', true);
BEGIN
    IF v IS NULL OR v = '' THEN
        RETURN NULL;
    END IF;
    -- What the uuid type reads (32 hexadecimal digits, a hyphen allowed after any four of
    -- them, the whole optionally in braces), checked before the cast: a block that catches
    -- the cast's error would open a subtransaction at every bid action. The terminal's form,
    -- 32 lower-case digits alone, is told by trimming its bytes (internal.hex_digits), at a
    -- fraction of the pattern's cost.
    IF NOT (octet_length(v) = 32 AND internal.hex_digits(v))
       AND v !~* '^(\{[0-9a-f]{4}(-?[0-9a-f]{4}){7}\}|[0-9a-f]{4}(-?[0-9a-f]{4}){7})$' THEN
        RAISE EXCEPTION 'Неверный идентификатор запроса.' USING ERRCODE = 'invalid_parameter_value';
    END IF;
    RETURN v::uuid;
END $$;

-- First step of a bid action: claims the call's request id (request; NULL when none was
-- sent), which the action's last step records its result under (internal.accept_finish).
-- seen = the id was recorded before, and errcode/errmess are the result the caller was
-- given then (or "not done").
DROP FUNCTION IF EXISTS internal.request_replay(text);
CREATE FUNCTION internal.request_replay(p_action text) RETURNS internal.request_claim
    LANGUAGE plpgsql AS $$
DECLARE
    r internal.request_claim;
BEGIN
    r.seen := false;
    r.request := internal.request_id();
    IF r.request IS NULL THEN
        RETURN r;
    END IF;
    INSERT INTO internal.bid_request (account, id, action)
    VALUES (session_user, r.request, p_action)
    ON CONFLICT DO NOTHING;
    IF FOUND THEN
        RETURN r;
    END IF;
    r.seen := true;
    SELECT coalesce(b.errcode, 6), coalesce(b.errmess, internal.request_not_done())
      INTO r.errcode, r.errmess
      FROM internal.bid_request b WHERE b.account = session_user AND b.id = r.request;
    RETURN r;
END $$;

-- The last step of a bid action, its result under the call's request id, is a statement of
-- internal.accept_finish.
DROP FUNCTION IF EXISTS internal.request_record(integer, text);

CREATE OR REPLACE FUNCTION internal.request_not_done() RETURNS text
    LANGUAGE sql IMMUTABLE AS $$
    SELECT 'Действие не выполнено: биржа не исполнила запрос. Проверьте табло и при необходимости повторите его.'::pg_catalog.text
$$;

------------------------------------------------------------------------------------------
-- REQUEST_OUTCOME: the outcome of the bid action sent with this call's request id, as the
-- action's own result pair.
------------------------------------------------------------------------------------------
CREATE OR REPLACE PROCEDURE pkg_accept.request_outcome(OUT p_errcode integer, OUT p_errmess text)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
DECLARE
    v_id uuid := internal.request_id();
BEGIN
    IF v_id IS NULL THEN
        RAISE EXCEPTION 'Не указан идентификатор запроса.' USING ERRCODE = 'invalid_parameter_value';
    END IF;
    -- Waits for an action that still holds the id; an id never seen is closed as not done.
    INSERT INTO internal.bid_request (account, id, action, errcode, errmess)
    VALUES (session_user, v_id, 'OUTCOME', 6, internal.request_not_done())
    ON CONFLICT DO NOTHING;
    SELECT coalesce(b.errcode, 6), coalesce(b.errmess, internal.request_not_done())
      INTO p_errcode, p_errmess
      FROM internal.bid_request b WHERE b.account = session_user AND b.id = v_id;
END $$;

------------------------------------------------------------------------------------------
-- Removal of old request ids, so that the table does not grow for ever. A terminal asks for
-- the outcome of an action only within minutes of sending it (five at most, each question
-- bounded by the call's time-out) and gives every action an id of its own, so an id is of
-- no use an hour after it was recorded. Results are removed when the operational day
-- changes (those older than the least time kept) and when the operator asks for it.
------------------------------------------------------------------------------------------

-- The least time a recorded result is kept.
CREATE OR REPLACE FUNCTION internal.request_min_keep() RETURNS interval
    LANGUAGE sql IMMUTABLE AS $$
    SELECT interval '1 hour'
$$;

-- Removes the results recorded more than p_older_than ago (never younger than the least
-- time kept); returns how many. A result whose action is still running is not visible
-- here and stays.
CREATE OR REPLACE FUNCTION internal.purge_requests(p_older_than interval) RETURNS bigint
    LANGUAGE plpgsql SET search_path = pg_catalog AS $$
DECLARE
    v_n bigint;
BEGIN
    DELETE FROM internal.bid_request b
     WHERE b.at < clock_timestamp() - greatest(p_older_than, internal.request_min_keep());
    GET DIAGNOSTICS v_n = ROW_COUNT;
    RETURN v_n;
END $$;

-- A new operational day: the request ids of earlier days go.
CREATE OR REPLACE FUNCTION internal.su_system_purge_requests() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
DECLARE
    v_n bigint := internal.purge_requests(internal.request_min_keep());
BEGIN
    IF v_n > 0 THEN
        PERFORM internal.audit('SU_SYSTEM.PURGE_REQUESTS', NULL, 'ok', format('%s', v_n));
    END IF;
    RETURN NULL;
END $$;
CREATE OR REPLACE TRIGGER su_system_purge_requests AFTER UPDATE OF vs_day ON public.su_system
    FOR EACH ROW WHEN (NEW.vs_day IS DISTINCT FROM OLD.vs_day)
    EXECUTE FUNCTION internal.su_system_purge_requests();

-- The operator's removal: results recorded more than p_older_than ago (at least the least
-- time kept, one hour); returns how many were removed.
CREATE OR REPLACE FUNCTION admin.purge_requests(p_older_than interval DEFAULT interval '1 day') RETURNS bigint
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
DECLARE
    v_n bigint;
BEGIN
    IF p_older_than IS NULL OR p_older_than < internal.request_min_keep() THEN
        RAISE EXCEPTION 'Идентификаторы запросов хранятся не меньше %: терминал может ещё спросить о результате действия',
                        internal.request_min_keep()
              USING ERRCODE = 'invalid_parameter_value';
    END IF;
    v_n := internal.purge_requests(p_older_than);
    PERFORM internal.audit('ADMIN.PURGE_REQUESTS', NULL, 'ok', format('%s older than %s', v_n, p_older_than));
    RETURN v_n;
END $$;

REVOKE ALL ON FUNCTION internal.request_id(), internal.request_replay(text), internal.request_not_done(),
                       internal.request_min_keep(), internal.purge_requests(interval),
                       internal.su_system_purge_requests(), admin.purge_requests(interval)
    FROM PUBLIC;
REVOKE ALL ON PROCEDURE pkg_accept.request_outcome() FROM PUBLIC;
GRANT EXECUTE ON PROCEDURE pkg_accept.request_outcome() TO vostrel_desk;

RESET ROLE;
