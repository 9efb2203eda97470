
INSERT INTO main ("number", "issued", "customer", "currency", "total")
 VALUES ('2026-001', '2026-03-05', 'Nordlicht Bäckerei GmbH', 'EUR', 235.65)
 ON CONFLICT ("number")
 DO UPDATE SET "number" = EXCLUDED."number", "issued" = EXCLUDED."issued", "customer" = EXCLUDED."customer", "currency" = EXCLUDED."currency", "total" = EXCLUDED."total";

INSERT INTO lines ("number", "item_number", "sku", "description", "qty", "price")
 VALUES ('2026-001', 1, 'FL-550', NULL, 12, 18.4),('2026-001', 2, 'YE-10', 'Fresh yeast "Hefe", 1 kg', 3, 4.95)
 ON CONFLICT ("number", "item_number")
 DO UPDATE SET "number" = EXCLUDED."number", "item_number" = EXCLUDED."item_number", "sku" = EXCLUDED."sku", "description" = EXCLUDED."description", "qty" = EXCLUDED."qty", "price" = EXCLUDED."price";

INSERT INTO notes ("number", "item_number", "text")
 VALUES ('2026-001', 1, 'Delivery before 6 am'),('2026-001', 2, 'Payment within 14 days')
 ON CONFLICT ("number", "item_number")
 DO UPDATE SET "number" = EXCLUDED."number", "item_number" = EXCLUDED."item_number", "text" = EXCLUDED."text";

