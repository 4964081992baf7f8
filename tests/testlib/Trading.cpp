/*
 * Checks the stored bids, offers and deals against each other in plain SQL, without going through
 * the calls that wrote them. Some queries compare the filled amounts with the deals, some look at
 * single rows, and others follow deals and offers back to their bid. They only read, so their
 * order does not matter.
 */
#include "testlib/Trading.h"

namespace testlib {

const QList<TradingInvariant>& TradingInvariants()
{
    // A deal can hold an id in bi_szay or bi_bzay, hence the IN over both. A bid with re_kol 1000
    // and re_ostat 400 needs deals adding up to 600. Without coalesce, a bid with no deals would
    // be compared with null and never counted, even if it claimed to be partly filled.
    static const QList<TradingInvariant> rules = {
        {"each bid's filled amount is the sum of its deals' volumes",
         "SELECT count(*) FROM su_reklama r WHERE r.re_kol - r.re_ostat <> "
         "(SELECT coalesce(sum(b.bi_kol), 0) FROM su_bitim b WHERE r.re_id IN (b.bi_szay, b.bi_bzay))"},
        {"each offer's filled amount is the sum of its deals' volumes",
         "SELECT count(*) FROM su_taklif t WHERE t.ta_kol - t.ta_ostat <> "
         "(SELECT coalesce(sum(b.bi_kol), 0) FROM su_bitim b WHERE t.ta_id IN (b.bi_szay, b.bi_bzay))"},
        {"no bid's remainder below zero or above its amount",
         "SELECT count(*) FROM su_reklama WHERE re_ostat < 0 OR re_ostat > re_kol"},
        {"no offer's remainder below zero or above its amount",
         "SELECT count(*) FROM su_taklif WHERE ta_ostat < 0 OR ta_ostat > ta_kol"},
        {"every deal has a volume and no negative commission",
         "SELECT count(*) FROM su_bitim WHERE bi_kol <= 0 OR bi_skomis < 0 OR bi_bkomis < 0"},
        {"every deal's sum is its volume times its rate",
         "SELECT count(*) FROM su_bitim WHERE bi_bitimnarxi <> bi_kol * bi_kurs"},
        {"every offer refers to an existing preliminary bid",
         "SELECT count(*) FROM su_taklif t WHERE NOT EXISTS (SELECT FROM su_reklama r WHERE r.re_id = t.ta_reklama)"},
        {"every deal joins a preliminary bid and one of its own offers",
         "SELECT count(*) FROM su_bitim b WHERE NOT EXISTS (SELECT FROM su_reklama r JOIN su_taklif t "
         "ON t.ta_reklama = r.re_id WHERE r.re_id IN (b.bi_szay, b.bi_bzay) AND t.ta_id IN (b.bi_szay, b.bi_bzay))"},
        {"an offer is accepted at most once",
         "SELECT count(*) FROM (SELECT t.ta_id FROM su_bitim b JOIN su_reklama r ON r.re_id IN (b.bi_szay, b.bi_bzay) "
         "JOIN su_taklif t ON t.ta_reklama = r.re_id AND t.ta_id IN (b.bi_szay, b.bi_bzay) "
         "GROUP BY t.ta_id HAVING count(*) > 1) twice"},
    };
    // The list is static, so the reference stays valid after the return.
    return rules;
}

} // namespace testlib
