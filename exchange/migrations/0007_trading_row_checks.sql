-- The rules that keep bids, offers, deals and deal information consistent, checked by a row
-- trigger of each table instead of CHECK constraints. The server reads every CHECK
-- expression of a table back from its stored text and plans it again at every statement
-- that writes the table, which was a sixth of the exchange's work per bid action; a
-- trigger's expressions are compiled once per connection. The rules are the same and so is
-- a breach: SQLSTATE 23514 naming the rule, for every writer of the tables.
SET ROLE vostrel_owner;

-- The constraints that the baseline made (only those: an operator's own stay).
ALTER TABLE public.su_reklama
    DROP CONSTRAINT IF EXISTS su_reklama_re_kol_check, DROP CONSTRAINT IF EXISTS su_reklama_re_ostat_check,
    DROP CONSTRAINT IF EXISTS su_reklama_re_kurs_check, DROP CONSTRAINT IF EXISTS su_reklama_check,
    DROP CONSTRAINT IF EXISTS su_reklama_state_ck;
ALTER TABLE public.su_taklif
    DROP CONSTRAINT IF EXISTS su_taklif_ta_kol_check, DROP CONSTRAINT IF EXISTS su_taklif_ta_ostat_check,
    DROP CONSTRAINT IF EXISTS su_taklif_ta_kurs_check, DROP CONSTRAINT IF EXISTS su_taklif_check,
    DROP CONSTRAINT IF EXISTS su_taklif_state_ck;
ALTER TABLE public.su_bitim
    DROP CONSTRAINT IF EXISTS su_bitim_bi_kol_check, DROP CONSTRAINT IF EXISTS su_bitim_bi_kurs_check,
    DROP CONSTRAINT IF EXISTS su_bitim_bi_bitimnarxi_check, DROP CONSTRAINT IF EXISTS su_bitim_bi_skomis_check,
    DROP CONSTRAINT IF EXISTS su_bitim_bi_bkomis_check, DROP CONSTRAINT IF EXISTS su_bitim_sum_ck;
ALTER TABLE public.su_info
    DROP CONSTRAINT IF EXISTS su_info_in_obyom_check, DROP CONSTRAINT IF EXISTS su_info_in_kurs_check;

-- Preliminary and firm bids: positive amount and rate, a remaining amount between nothing
-- and all of it, side and publication flags 0 or 1, and the state that follows the remaining
-- amount (1 active = nothing filled, 2 partly filled, 3 filled = nothing left, 4 withdrawn
-- with whatever was left). A bid entered without its remaining amount starts with all of it
-- remaining.
CREATE OR REPLACE FUNCTION internal.su_reklama_rules() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog AS $$
BEGIN
    IF TG_OP = 'INSERT' THEN
        NEW.re_ostat := coalesce(NEW.re_ostat, NEW.re_kol);
    END IF;
    IF NOT (NEW.re_kol > 0 AND NEW.re_kurs > 0 AND NEW.re_ostat >= 0 AND NEW.re_ostat <= NEW.re_kol
            AND NEW.re_bs IN (0, 1) AND NEW.re_pub IN (0, 1) AND NEW.re_sost IN (1, 2, 3, 4)
            AND (NEW.re_sost <> 1 OR NEW.re_ostat = NEW.re_kol)
            AND (NEW.re_sost <> 2 OR (NEW.re_ostat > 0 AND NEW.re_ostat < NEW.re_kol))
            AND (NEW.re_sost <> 3 OR NEW.re_ostat = 0)) THEN
        RAISE EXCEPTION 'new row for relation "%" violates check constraint "%"', TG_TABLE_NAME, 'su_reklama_state_ck'
            USING ERRCODE = 'check_violation', SCHEMA = TG_TABLE_SCHEMA, TABLE = TG_TABLE_NAME,
                  CONSTRAINT = 'su_reklama_state_ck';
    END IF;
    RETURN NEW;
END $$;

CREATE OR REPLACE FUNCTION internal.su_taklif_rules() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog AS $$
BEGIN
    IF TG_OP = 'INSERT' THEN
        NEW.ta_ostat := coalesce(NEW.ta_ostat, NEW.ta_kol);
    END IF;
    IF NOT (NEW.ta_kol > 0 AND NEW.ta_kurs > 0 AND NEW.ta_ostat >= 0 AND NEW.ta_ostat <= NEW.ta_kol
            AND NEW.ta_bs IN (0, 1) AND NEW.ta_pub IN (0, 1) AND NEW.ta_sost IN (1, 2, 3, 4)
            AND (NEW.ta_sost <> 1 OR NEW.ta_ostat = NEW.ta_kol)
            AND (NEW.ta_sost <> 2 OR (NEW.ta_ostat > 0 AND NEW.ta_ostat < NEW.ta_kol))
            AND (NEW.ta_sost <> 3 OR NEW.ta_ostat = 0)) THEN
        RAISE EXCEPTION 'new row for relation "%" violates check constraint "%"', TG_TABLE_NAME, 'su_taklif_state_ck'
            USING ERRCODE = 'check_violation', SCHEMA = TG_TABLE_SCHEMA, TABLE = TG_TABLE_NAME,
                  CONSTRAINT = 'su_taklif_state_ck';
    END IF;
    RETURN NEW;
END $$;

-- Deals: positive volume, rate and sum, the sum the volume times the rate, commissions not
-- negative, and two different bids.
CREATE OR REPLACE FUNCTION internal.su_bitim_rules() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog AS $$
BEGIN
    IF NOT (NEW.bi_kol > 0 AND NEW.bi_kurs > 0 AND NEW.bi_bitimnarxi > 0
            AND NEW.bi_skomis >= 0 AND NEW.bi_bkomis >= 0
            AND NEW.bi_bitimnarxi = NEW.bi_kol * NEW.bi_kurs AND NEW.bi_szay <> NEW.bi_bzay) THEN
        RAISE EXCEPTION 'new row for relation "%" violates check constraint "%"', TG_TABLE_NAME, 'su_bitim_sum_ck'
            USING ERRCODE = 'check_violation', SCHEMA = TG_TABLE_SCHEMA, TABLE = TG_TABLE_NAME,
                  CONSTRAINT = 'su_bitim_sum_ck';
    END IF;
    RETURN NEW;
END $$;

-- Deal information: positive volume and rate.
CREATE OR REPLACE FUNCTION internal.su_info_rules() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog AS $$
BEGIN
    IF NOT (NEW.in_obyom > 0 AND NEW.in_kurs > 0) THEN
        RAISE EXCEPTION 'new row for relation "%" violates check constraint "%"', TG_TABLE_NAME, 'su_info_amount_ck'
            USING ERRCODE = 'check_violation', SCHEMA = TG_TABLE_SCHEMA, TABLE = TG_TABLE_NAME,
                  CONSTRAINT = 'su_info_amount_ck';
    END IF;
    RETURN NEW;
END $$;

DROP TRIGGER IF EXISTS su_reklama_fill_remaining ON public.su_reklama;
DROP TRIGGER IF EXISTS su_taklif_fill_remaining ON public.su_taklif;
DROP FUNCTION IF EXISTS internal.fill_remaining();

-- Named to fire before every other row trigger of the table (they fire in name order).
CREATE OR REPLACE TRIGGER su_reklama_a_rules BEFORE INSERT OR UPDATE ON public.su_reklama
    FOR EACH ROW EXECUTE FUNCTION internal.su_reklama_rules();
CREATE OR REPLACE TRIGGER su_taklif_a_rules BEFORE INSERT OR UPDATE ON public.su_taklif
    FOR EACH ROW EXECUTE FUNCTION internal.su_taklif_rules();
CREATE OR REPLACE TRIGGER su_bitim_a_rules BEFORE INSERT OR UPDATE ON public.su_bitim
    FOR EACH ROW EXECUTE FUNCTION internal.su_bitim_rules();
CREATE OR REPLACE TRIGGER su_info_a_rules BEFORE INSERT OR UPDATE ON public.su_info
    FOR EACH ROW EXECUTE FUNCTION internal.su_info_rules();

REVOKE ALL ON FUNCTION internal.su_reklama_rules(), internal.su_taklif_rules(), internal.su_bitim_rules(),
                       internal.su_info_rules()
    FROM PUBLIC;

RESET ROLE;
