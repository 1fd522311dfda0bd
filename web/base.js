var TOKEN = "__TOKEN__";
