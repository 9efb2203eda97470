
INSERT INTO main ("number", "issued", "customer", "currency", "total")
 VALUES ('2026-002', '2026-03-09', 'Café O''Neill', 'EUR', 105.0)
 ON CONFLICT ("number")
 DO UPDATE SET "number" = EXCLUDED."number", "issued" = EXCLUDED."issued", "customer" = EXCLUDED."customer", "currency" = EXCLUDED."currency", "total" = EXCLUDED."total";

INSERT INTO lines ("number", "item_number", "sku", "description", "qty", "price")
 VALUES ('2026-002', 1, 'CO-1', 'Coffee beans & grinder cleaning', 5, 21.0)
 ON CONFLICT ("number", "item_number")
 DO UPDATE SET "number" = EXCLUDED."number", "item_number" = EXCLUDED."item_number", "sku" = EXCLUDED."sku", "description" = EXCLUDED."description", "qty" = EXCLUDED."qty", "price" = EXCLUDED."price";

