-- The row triggers of the trading tables' rules run without a search path of their own. A
-- pinned path is set and undone at every row, and looked up again after it, which cost a
-- fortieth of a bid action's work. Only the packages, whose path is pinned, and the
-- exchange's operator write these tables; no desk can create an object anywhere.
SET ROLE vostrel_owner;

ALTER FUNCTION internal.su_reklama_rules() RESET search_path;
ALTER FUNCTION internal.su_taklif_rules() RESET search_path;
ALTER FUNCTION internal.su_bitim_rules() RESET search_path;
ALTER FUNCTION internal.su_info_rules() RESET search_path;

RESET ROLE;
