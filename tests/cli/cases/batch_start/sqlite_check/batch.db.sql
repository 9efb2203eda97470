SELECT id, parsing_status, processed_date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]', forced_processing, filling_percent_stat FROM xml_files ORDER BY id
SELECT number, issued, customer, currency, total FROM main ORDER BY number
SELECT number, item_number, sku, description, qty, price FROM lines ORDER BY number, item_number
