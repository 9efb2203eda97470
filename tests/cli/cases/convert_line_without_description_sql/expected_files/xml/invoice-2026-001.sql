
INSERT INTO main ("number", "issued", "customer", "currency", "total")
 VALUES ('2026-001', '2026-03-05', 'Nordlicht Bäckerei GmbH', 'EUR', 235.65)
 ON CONFLICT ("number")
 DO UPDATE SET "number" = EXCLUDED."number", "issued" = EXCLUDED."issued", "customer" = EXCLUDED."customer", "currency" = EXCLUDED."currency", "total" = EXCLUDED."total";

INSERT INTO lines ("item_number", "sku", "description", "qty", "price")
 VALUES (1, 'FL-550', NULL, 12, 18.4),(2, 'YE-10', 'Fresh yeast "Hefe", 1 kg', 3, 4.95)
 ON CONFLICT ("sku")
 DO UPDATE SET "item_number" = EXCLUDED."item_number", "sku" = EXCLUDED."sku", "description" = EXCLUDED."description", "qty" = EXCLUDED."qty", "price" = EXCLUDED."price";

INSERT INTO notes ("text")
 VALUES ('Delivery before 6 am'),('Payment within 14 days');

